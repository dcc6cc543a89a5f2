// Message round trip, game to worker and back: as fast as the game can, and at the tick
// rate.
#include "bench/module_sections.h"

#include "bench/bench_host.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

void bench_round_trip()
{
    printf("round_trip: game SendMessage -> worker Think echo -> game RecvMessage\n");
    // As fast as the game can: the worker steps without pause, the game spins.
    game_host* host = echo_train_host();
    run(host, R"lua(
      local V, t, now = Velocitrak, trains[1], bench_now
      fast = {}
      for i = 1, 21000 do
        local s = now()
        V.SendMessage(t, i, "brake_pipe", "pressure", s, 0)
        while not V.RecvMessage(t) do end
        if i > 1000 then fast[#fast + 1] = (now() - s) * 1e6 end
      end
    )lua");
    std::vector<double> fast = numbers(host, "fast");
    result("round_trip.fast.median_us", median(fast));
    result("round_trip.fast.p99_us", percentile(fast, 0.99));
    close_host(host);

    // At the game's tick rate: each tick sets the target to CurTime, sends one
    // message stamped with the wall clock, and reads what has come back.
    host = module_host({"echo"});
    run(host, "trains = {{}}; Velocitrak.InitializeTrain(trains[1]); Velocitrak.SetSimulationFPS(100); ticked = {}");
    // Made once, as in the ticking section: a chunk loaded every tick would be
    // compiled anew by the JIT each time.
    run(host, R"lua(
      function bench_tick()
      local V, t = Velocitrak, trains[1]
      V.SetTargetTime(CurTime())
      while true do
        local id, _, _, stamp = V.RecvMessage(t)
        if not id then break end
        ticked[#ticked + 1] = (bench_now() - stamp) * 1e6
      end
      V.SendMessage(t, 1, "brake_pipe", "pressure", bench_now(), 0)
      V.Think()
      end
    )lua");
    const std::string tick = "bench_tick()";
    double interval = 1.0 / host->options.tickrate;
    auto next = bench_clock::now();
    for (int i = 0; i < 300; i++) {
        host->now += interval;
        run(host, tick);
        next += std::chrono::duration_cast<bench_clock::duration>(std::chrono::duration<double>(interval));
        std::this_thread::sleep_until(next);
    }
    std::vector<double> ticked = numbers(host, "ticked");
    ticked.erase(ticked.begin(), ticked.begin() + std::min<size_t>(ticked.size(), 20));
    result("round_trip.tick.median_us", median(ticked));
    result("round_trip.tick.p99_us", percentile(ticked, 0.99));
    result("round_trip.tick.tick_us", interval * 1e6);
    close_host(host);
}
