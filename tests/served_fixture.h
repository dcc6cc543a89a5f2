// Trains whose system scripts are texts the test serves through file.Read, so a
// table of cases can vary a script without a file per case.
#pragma once

#include "tests/train_fixture.h"

#include <string>

class served_train_test : public train_test {
protected:
    void SetUp() override
    {
        train_test::SetUp();
        run("local real = file.Read; SERVED = {};"
            "file.Read = function(name, where) return SERVED[name] or real(name, where) end");
    }

    // From now on file.Read(path, "LUA") gives text.
    void serve(const std::string& path, const std::string& text)
    {
        lua_getglobal(L(), "SERVED");
        lua_pushlstring(L(), text.data(), text.size());
        lua_setfield(L(), -2, path.c_str());
        lua_pop(L(), 1);
    }

    // The lines shown since output was last cleared, less the terminating lines and
    // the reports of lines cut short.
    std::vector<std::string> report_lines()
    {
        std::vector<std::string> lines;
        for (size_t at = 0, end; (end = output.find('\n', at)) != std::string::npos; at = end + 1) {
            std::string line = output.substr(at, end - at);
            if (line != "[!] Terminating thread" && line.find("of worker output cut short") == std::string::npos)
                lines.push_back(line);
        }
        return lines;
    }

    // Waits until at least n report lines have been shown.
    std::vector<std::string> wait_report_lines(size_t n)
    {
        for (auto until = deadline(); report_lines().size() < n; flush())
            if (!before(until)) {
                ADD_FAILURE() << "fewer than " << n << " lines; output:\n" << output;
                break;
            }
        return report_lines();
    }
};
