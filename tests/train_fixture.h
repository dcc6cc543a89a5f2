// Trains through the emulated game host: start them with registered worker
// scripts from tests/lua/worker, and wait for what they send and print by polling
// with a generous deadline.
#pragma once

#include "tests/testing_module_fixture.h"

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

struct message {
    double id;
    std::string name1, name2;
    double value1, value2;
};

class train_test : public testing_module_test {
protected:
    long long (*passes_of)(void*) = nullptr;
    int (*live_trains)(void) = nullptr;
    void (*fail_after)(int, int) = nullptr;
    std::string output;   // what Think has shown so far

    void SetUp() override
    {
        testing_module_test::SetUp();
        passes_of = seam<long long (*)(void*)>("velocitrak_test_train_passes");
        live_trains = seam<int (*)(void)>("velocitrak_test_live_trains");
        fail_after = seam<void (*)(int, int)>("velocitrak_test_fail_after");
        host->now = 10.0;   // trains start their clock at CurTime
        run("Velocitrak.SetSimulationFPS(4)");
    }

    // Registers each system (named after its file) and starts the train global.
    void start(const std::string& train, std::vector<std::string> systems)
    {
        for (const std::string& s : systems) run("Velocitrak.RegisterSystem('" + s + "', 'worker/" + s + ".lua')");
        run(train + " = {}; Velocitrak.InitializeTrain(" + train + ")");
    }

    void* record_of(const std::string& train)
    {
        lua_getglobal(L(), train.c_str());
        lua_getfield(L(), -1, "_sim_userdata");
        void* p = lua_touserdata(L(), -1);
        lua_pop(L(), 2);
        return p;
    }

    static bool before(std::chrono::steady_clock::time_point deadline)
    {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    }
    static std::chrono::steady_clock::time_point deadline(double seconds = 30)
    {
        return std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    }

    // One RecvMessage call; false when it gave no values.
    bool try_recv(const std::string& train, message* m)
    {
        run("__m = {Velocitrak.RecvMessage(" + train + ")}");
        lua_getglobal(L(), "__m");
        bool got = lua_objlen(L(), -1) == 5;
        if (got) {
            m->id = number_at(1);
            m->name1 = string_at(2);
            m->name2 = string_at(3);
            m->value1 = number_at(4);
            m->value2 = number_at(5);
        }
        lua_pop(L(), 1);
        return got;
    }

    double number_at(int i)
    {
        lua_rawgeti(L(), -1, i);
        double v = lua_tonumber(L(), -1);
        lua_pop(L(), 1);
        return v;
    }

    std::string string_at(int i)
    {
        lua_rawgeti(L(), -1, i);
        size_t n = 0;
        const char* s = lua_tolstring(L(), -1, &n);
        std::string v(s ? s : "", n);
        lua_pop(L(), 1);
        return v;
    }

    message recv(const std::string& train)
    {
        message m{};
        auto until = deadline();
        while (!try_recv(train, &m)) {
            flush();
            if (!before(until)) {
                ADD_FAILURE() << "no message from " << train << "; output so far:\n" << output;
                break;
            }
        }
        return m;
    }

    // Receives n step reports and returns their times.
    std::vector<double> step_times(const std::string& train, int n)
    {
        std::vector<double> times;
        for (int i = 0; i < n; ++i) times.push_back(recv(train).value1);
        return times;
    }

    // Shows what workers printed; returns everything shown so far.
    const std::string& flush()
    {
        host->console.clear();
        run("Velocitrak.Think()");
        output += console_text();
        return output;
    }

    void wait_output(const std::string& text)
    {
        for (auto until = deadline(); flush().find(text) == std::string::npos;)
            if (!before(until)) return (void)(ADD_FAILURE() << "never shown: " << text << "\noutput:\n" << output);
    }

    // Waits until the worker has run two whole passes more, so it has seen every
    // change made before the call.
    void settle(const std::string& train)
    {
        void* record = record_of(train);
        long long start = passes_of(record);
        ASSERT_GE(start, 0) << train << " is not bound";
        for (auto until = deadline(); passes_of(record) < start + 2;)
            if (!before(until)) return (void)(ADD_FAILURE() << train << " stopped passing");
    }

    void wait_live(int n)
    {
        for (auto until = deadline(); live_trains() != n;)
            if (!before(until)) return (void)(ADD_FAILURE() << "live trains: " << live_trains() << ", want " << n);
    }

    void target(double t) { run("Velocitrak.SetTargetTime(" + std::to_string(t) + ")"); }

    // Closes the module as the game does at a map change (the library stays mapped).
    void unload()
    {
        ASSERT_TRUE(game_host_shutdown(host)) << host->error;
    }
};
