// velocitrak-host: runs a train addon and its workers without the game.
#include "gamehost/game_host.h"
#include "host/build_info.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

static std::atomic<bool> interrupted{false};

static void on_interrupt(int)
{
    interrupted.store(true);
}

static const char usage[] =
    "usage: velocitrak-host [options] SCRIPT [-- ARG...]\n"
    "\n"
    "Runs SCRIPT, a train addon's entry file, in an emulated game server: SERVER,\n"
    "Msg, MsgC, Color, CurTime, file.Read(name, \"LUA\"), include, require (binary\n"
    "modules), hook and timer, ticked at the game's rate.  gamehost.Quit([status])\n"
    "ends the run.  The ARGs after -- are the addon's own: they are in the Lua\n"
    "table gamehost.args (1 to n) and in arg (arg[0] is SCRIPT, as lua(1) does).\n"
    "gamehost.terminal is true when standard output is a terminal.\n"
    "\n"
    "options:\n"
    "  --lua DIR        Lua root searched by file.Read, include and require\n"
    "                   (default: the directory holding SCRIPT)\n"
    "  --module PATH    load this module file for every binary require instead of\n"
    "                   searching DIR/bin/gmsv_NAME_linux64.dll\n"
    "  --seconds S      stop after S seconds of game time\n"
    "  --ticks N        stop after N ticks\n"
    "  --tickrate HZ    ticks per second (default 66.67, the game's)\n"
    "  --fast           tick as fast as possible instead of in real time\n"
    "  --color WHEN     auto, always or never: 24-bit colour for MsgC (default auto)\n"
    "  --version        print the version and exit\n"
    "  --help           print this help and exit\n"
    "\n"
    "Without --seconds or --ticks the run ends when no Think hook and no timer is\n"
    "left, on gamehost.Quit, or on Ctrl-C; ShutDown hooks and gmod13_close run each\n"
    "time.  Exit status: 0 on a clean run, 1 when the addon's Lua raised an error\n"
    "(message and traceback on stderr), 2 on a usage error.\n";

static int usage_error(const char* what, const char* arg)
{
    fprintf(stderr, "velocitrak-host: %s%s%s\n%s", what, arg ? ": " : "", arg ? arg : "", usage);
    return 2;
}

static bool parse_number(const char* text, double* out)
{
    char* end = nullptr;
    double v = strtod(text, &end);
    if (end == text || *end || !(v >= 0)) return false;
    *out = v;
    return true;
}

static std::string directory_of(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

int main(int argc, char** argv)
{
    game_host_options options;
    run_limits limits;
    std::string script;
    bool lua_root_given = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool has_value = i + 1 < argc;
        double n = 0;
        if (a == "--") {
            for (++i; i < argc; ++i) options.args.push_back(argv[i]);
            break;
        } else if (a == "--help" || a == "-h") {
            fputs(usage, stdout);
            return 0;
        } else if (a == "--version") {
            printf("velocitrak-host %s\n", VELOCITRAK_VERSION);
            return 0;
        } else if (a == "--fast") {
            limits.fast = true;
        } else if (a == "--lua" && has_value) {
            options.lua_root = argv[++i];
            lua_root_given = true;
        } else if (a == "--module" && has_value) {
            options.module_path = argv[++i];
        } else if (a == "--seconds" && has_value) {
            if (!parse_number(argv[++i], &limits.seconds)) return usage_error("bad --seconds", argv[i]);
        } else if (a == "--ticks" && has_value) {
            if (!parse_number(argv[++i], &n)) return usage_error("bad --ticks", argv[i]);
            limits.ticks = static_cast<long long>(n);
        } else if (a == "--tickrate" && has_value) {
            if (!parse_number(argv[++i], &options.tickrate) || options.tickrate <= 0)
                return usage_error("bad --tickrate", argv[i]);
        } else if (a == "--color" && has_value) {
            std::string c = argv[++i];
            if (c == "auto") options.color = color_mode::automatic;
            else if (c == "always") options.color = color_mode::always;
            else if (c == "never") options.color = color_mode::never;
            else return usage_error("bad --color", c.c_str());
        } else if (a.size() > 1 && a[0] == '-') {
            return usage_error("unknown or incomplete option", a.c_str());
        } else if (script.empty()) {
            script = a;
        } else {
            return usage_error("more than one SCRIPT", a.c_str());
        }
    }
    if (script.empty()) return usage_error("no SCRIPT given", nullptr);
    if (!lua_root_given) options.lua_root = directory_of(script);

    signal(SIGINT, on_interrupt);
    signal(SIGTERM, on_interrupt);
    limits.interrupted = &interrupted;
    game_host* host = game_host_create(options);
    int status = game_host_run(host, script, limits);
    game_host_destroy(host);
    return status;
}
