// Lua to Lua message rate: the game's SendMessage loop, a worker echoing in Think, the
// game's RecvMessage.
#include "bench/module_sections.h"

#include "bench/bench_host.h"

#include <cstdio>

// Runs the message loop inside the host's Lua: bursts of up to 64 sends, then receives until one
// returns nothing, with at most 16384 sends unanswered. The figures of a first 0.2 s window are
// dropped as warm-up; the 1 s window after it leaves its results in Lua globals, which must be
// read before the host closes.
void bench_lua_to_lua()
{
    printf("lua_to_lua: game Lua SendMessage loop -> worker echo in Think -> game RecvMessage\n");
    game_host* host = echo_train_host();
    run(host, R"lua(
      local V, t = Velocitrak, trains[1]
      local function window(seconds)
        local sent, got = 0, 0
        local t0 = bench_now()
        local stop = t0 + seconds
        while bench_now() < stop do
          for _ = 1, 64 do
            if sent - got < 16384 then V.SendMessage(t, 7, "brake_pipe", "pressure", sent, 0.5); sent = sent + 1 end
          end
          while V.RecvMessage(t) do got = got + 1 end
        end
        local elapsed = bench_now() - t0
        local until_ = bench_now() + 1
        while got < sent and bench_now() < until_ do if V.RecvMessage(t) then got = got + 1 end end
        return got / elapsed, sent - got
      end
      window(0.2)
      lua_rate, lua_lost = window(1.0)
    )lua");
    result("lua_to_lua.round_trips_per_s", number(host, "lua_rate"));
    // Sends still without an echo after a final drain of at most one second.
    result("lua_to_lua.lost", number(host, "lua_lost"));
    close_host(host);
}
