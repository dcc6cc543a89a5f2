// host_test with the testing module loaded and its seams at hand.
#pragma once

#include "tests/host_fixture.h"
#include "tests/platform.h"

#include <string>

class testing_module_test : public host_test {
protected:
    void* library = nullptr;   // our own reference: the module stays mapped across hosts
    void (*output_append)(const char* line) = nullptr;
    void (*clock)(double* fps, double* target) = nullptr;
    const char* (*pair_list)(int which) = nullptr;

    void SetUp() override
    {
        open_host();
        library = library_reference(VELOCITRAK_TESTING_MODULE_PATH);
        ASSERT_NE(library, nullptr) << library_error();
        output_append = seam<void (*)(const char*)>("velocitrak_test_output_append");
        clock = seam<void (*)(double*, double*)>("velocitrak_test_clock");
        pair_list = seam<const char* (*)(int)>("velocitrak_test_pair_list");
    }

    void TearDown() override
    {
        host_test::TearDown();
        host = nullptr;
        if (library) library_close(library);
    }

    // A fresh host with the module loaded, as the game has it after a map change.
    void open_host()
    {
        host = game_host_create(test_options(VELOCITRAK_TESTING_MODULE_PATH));
        load_module();
    }

    template <typename F> F seam(const char* name)
    {
        F f = reinterpret_cast<F>(library_symbol(library, name));
        EXPECT_NE(f, nullptr) << name;
        return f;
    }

    std::string system_list() const { return pair_list(0); }
    std::string load_list() const { return pair_list(1); }
    double fps() const
    {
        double f, t;
        clock(&f, &t);
        return f;
    }
    double target() const
    {
        double f, t;
        clock(&f, &t);
        return t;
    }
};
