// velocitrak-host: runs a train addon and its workers without the game.
#include "gamehost/game_host.h"
#include "host/build_info.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

static std::atomic<bool> interrupted{false};
static std::atomic<int> interrupting_signal{0};
static std::atomic<long long> first_signal_ms{0};

// Tools send a signal twice at once (timeout(1) to the child, then to its group):
// a repeat this soon is the same request.
constexpr long long SAME_REQUEST_MS = 1000;

static long long now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The first signal asks the run to end cleanly, with its summary; a repeat of it
// within a second is ignored, a later one or another signal ends the program at once.
static void on_interrupt(int signal_number)
{
    long long now = now_ms();
    int first = interrupting_signal.load();
    if (first == 0) {
        first_signal_ms.store(now);
        interrupting_signal.store(signal_number);
        interrupted.store(true);
        signal(signal_number, on_interrupt);   // where the handler is reset on entry
        return;
    }
    if (first == signal_number && now - first_signal_ms.load() < SAME_REQUEST_MS) {
        signal(signal_number, on_interrupt);
        return;
    }
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

static const char usage[] =
    "usage: velocitrak-host [options] SCRIPT [-- ARG...]\n"
    "\n"
    "Runs SCRIPT, a train addon's entry file, in an emulated game server: SERVER,\n"
    "Msg, MsgC, Color, CurTime, file.Read(name, \"LUA\"), include, require (Lua and\n"
    "binary modules), hook and timer, ticked at the game's rate.\n"
    "gamehost.Quit([status]) ends the run.  The ARGs after -- are the addon's own:\n"
    "they are in the Lua table gamehost.args (1 to n) and in arg (arg[0] is SCRIPT,\n"
    "as lua(1) does).\n"
    "gamehost.terminal is true when standard output is a terminal.\n"
    "\n"
    "options:\n"
    "  --lua DIR        a Lua root (an existing folder) searched by file.Read,\n"
    "                   include and require; several are searched in the\n"
    "                   order given, as the game\n"
    "                   searches every addon's lua/ folder (default: the\n"
    "                   nearest folder named lua holding SCRIPT, else the\n"
    "                   directory holding SCRIPT)\n"
    "  --module PATH    the module file that require \"velocitrak\" loads instead of\n"
    "                   DIR/bin/gmsv_velocitrak_<platform>.dll, else the one\n"
    "                   installed in ../lib/velocitrak/ beside this program; other\n"
    "                   names are searched for as usual\n"
    "  --seconds S      stop after S seconds of game time\n"
    "  --ticks N        stop after N ticks\n"
    "  --tickrate HZ    ticks per second (default 66.67, the game's)\n"
    "  --fast           tick as fast as the workers allow: the target moves at the\n"
    "                   end of each tick, which waits for every running worker\n"
    "                   to reach it (at most 1 s), so every step runs\n"
    "  --no-summary     end without the per-train summary and its exit statuses 3, 4\n"
    "  --color WHEN     auto, always or never: 24-bit colour for MsgC (default auto)\n"
    "  --version        print the version and exit\n"
    "  --help           print this help and exit\n"
    "\n"
    "Without --seconds or --ticks the run ends when no Think hook and no timer is\n"
    "left, on gamehost.Quit, or on Ctrl-C or SIGTERM; ShutDown hooks and\n"
    "gmod13_close run each time (the same signal again within a second is the same\n"
    "request; a later one ends the program at once).\n"
    "The run ends with a summary of every train started, on stderr: steps, the last\n"
    "simulated time, errors, scripts not found or not loaded, lines never shown,\n"
    "then a line with the exit status and why.\n"
    "Exit status: 0 on a clean run, 1 when the addon's Lua raised an error (message\n"
    "and traceback on stderr), 2 on a usage error, 3 when a train is dead (a script\n"
    "not found or not loaded, no step taken, a step that never returned, or its\n"
    "clock frozen past the target), 4 when a train's scripts raised errors (caught\n"
    "by the module or by the framework) and none is dead, 128 + the signal's number\n"
    "when a signal ended the run (130 for Ctrl-C, 143 for SIGTERM).\n";

// Every option and the value it takes, for the usage errors and typo suggestions.
struct option_spec {
    const char* name;
    const char* value;   // null: a flag
};

// Read by takes_value, missing_value and near_miss. An option that takes a value needs an entry
// here and a branch in read_value, which returns 0 for a name it does not handle, so a forgotten
// branch would ignore the value silently. A flag needs its own test in main.
static const option_spec options_known[] = {
    {"--lua", "DIR"},       {"--module", "PATH"}, {"--seconds", "S"}, {"--ticks", "N"},
    {"--tickrate", "HZ"},   {"--color", "WHEN"},  {"--fast", nullptr}, {"--version", nullptr},
    {"--help", nullptr},    {"--no-summary", nullptr},
};

// One line on stderr: what was wrong, then where the whole usage is.
static int usage_error(const std::string& what)
{
    fprintf(stderr, "velocitrak-host: %s (see velocitrak-host --help)\n", what.c_str());
    return 2;
}

// Edit distance, for suggesting the option a typo meant.
static size_t distance(const std::string& a, const std::string& b)
{
    // After pass i, row[j] is the distance between the first i characters of a and the first j of
    // b. Row 0 is the cost of inserting j characters. One row is enough, as each pass needs only
    // the one before it.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t above = row[j];
            // The cheapest of dropping a character of a, inserting one of b, or replacing one,
            // which is free when they are equal. diagonal is the previous pass's row[j - 1],
            // already overwritten by now, which is why above saves row[j] first. Two swapped
            // letters cost 2, as in --fats for --fast.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The known option nearest to the text, when it is near enough to be a typo.
static const char* near_miss(const std::string& text)
{
    const char* best = nullptr;
    // Only a distance below 3 gives a suggestion, so at most two edits are forgiven.
    size_t best_distance = 3;
    for (const option_spec& o : options_known) {
        std::string name = o.name;
        // Text that begins an option's name counts as 1 however much is missing: --sec is four
        // edits from --seconds and would otherwise get no suggestion. On a tie the earlier table
        // entry stays, so --tick suggests --ticks and not --tickrate.
        size_t d = name.compare(0, text.size(), text) == 0 ? 1 : distance(text, name);
        if (d < best_distance) best = o.name, best_distance = d;
    }
    return best;
}

static int unknown_option(const std::string& text)
{
    const char* guess = near_miss(text);
    return usage_error("unknown option " + text + (guess ? std::string(", did you mean ") + guess + "?" : ""));
}

static int missing_value(const std::string& option)
{
    // main calls this only after takes_value accepted the option, so the entry found has a
    // non-null value to append.
    for (const option_spec& o : options_known)
        if (option == o.name) return usage_error(option + " needs a value: " + option + " " + o.value);
    return usage_error(option + " needs a value");
}

static int bad_value(const std::string& option, const char* value, const char* accepted)
{
    return usage_error(option + " wants " + accepted + ", not '" + value + "'");
}

static bool parse_number(const char* text, double* out)
{
    char* end = nullptr;
    double v = strtod(text, &end);
    // end == text means that no number was read, and a character left at end rejects input such as
    // 5s. Writing !(v >= 0) instead of v < 0 also turns away NaN; the last test rejects inf and
    // overflow such as 1e999. On failure *out keeps its old value.
    if (end == text || *end || !(v >= 0) || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

static bool takes_value(const std::string& option)
{
    for (const option_spec& o : options_known)
        if (option == o.name) return o.value != nullptr;
    return false;
}

static std::string directory_of(const std::string& path)
{
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

// The nearest folder named lua that holds the file, as written or else from the
// working directory; empty when there is none.
static std::string enclosing_lua_folder(const std::string& path)
{
    for (size_t end = path.find_last_of("/\\"); end != std::string::npos && end > 0;
         end = path.find_last_of("/\\", end - 1)) {
        size_t start = path.find_last_of("/\\", end - 1);
        start = start == std::string::npos ? 0 : start + 1;
        if (path.compare(start, end - start, "lua") == 0) return path.substr(0, end);
    }
    return "";
}

// The Lua root when --lua is not given: an addon's lua folder, so that
// lua/autorun/server/NAME.lua runs from the addon's folder; else SCRIPT's folder.
static std::string default_lua_root(const std::string& script)
{
    std::string root = enclosing_lua_folder(script);
    char cwd[4096];
    bool absolute = script[0] == '/' || script[0] == '\\' || (script.size() > 1 && script[1] == ':');
    if (root.empty() && !absolute && getcwd(cwd, sizeof cwd)) root = enclosing_lua_folder(std::string(cwd) + "/" + script);
    return root.empty() ? directory_of(script) : root;
}

// A folder, written with or without a trailing slash (the Windows C library's stat
// finds no folder whose name ends in one).
static bool is_folder(std::string path)
{
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\') && path[path.size() - 2] != ':')
        path.pop_back();
    struct stat s;
    return stat(path.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}

// Reads the value of one option; 0 when it was good, else the exit status.
static int read_value(const std::string& option, const char* value, game_host_options* options,
                      run_limits* limits)
{
    double n = 0;
    if (option == "--lua") {
        // A mistyped root would only show later, as scripts not found.
        if (!is_folder(value)) return bad_value(option, value, "a folder");
        options->lua_roots.push_back(value);
    } else if (option == "--module") {
        options->module_path = value;
    } else if (option == "--seconds") {
        if (!parse_number(value, &limits->seconds)) return bad_value(option, value, "a number of seconds >= 0");
    } else if (option == "--ticks") {
        if (!parse_number(value, &n) || n != std::floor(n)) return bad_value(option, value, "a whole number >= 0");
        limits->ticks = static_cast<long long>(n);
    } else if (option == "--tickrate") {
        if (!parse_number(value, &options->tickrate) || options->tickrate <= 0)
            return bad_value(option, value, "a number of ticks per second > 0");
    } else if (option == "--color") {
        std::string c = value;
        if (c == "auto") options->color = color_mode::automatic;
        else if (c == "always") options->color = color_mode::always;
        else if (c == "never") options->color = color_mode::never;
        else return bad_value(option, value, "auto, always or never");
    }
    return 0;
}

int main(int argc, char** argv)
{
    game_host_options options;
    options.lua_roots.clear();   // the --lua options, in order, else the script's folder
    run_limits limits;
    std::string script;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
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
        } else if (a == "--no-summary") {
            limits.summary = false;
        } else if (takes_value(a)) {
            if (i + 1 >= argc) return missing_value(a);
            if (int status = read_value(a, argv[++i], &options, &limits)) return status;
        } else if (a.size() > 1 && a[0] == '-') {
            return unknown_option(a);
        } else if (script.empty()) {
            script = a;
        } else {
            return usage_error("more than one SCRIPT: " + script + " and " + a);
        }
    }
    if (script.empty()) return usage_error("no SCRIPT given");
    if (options.lua_roots.empty()) options.lua_roots.push_back(default_lua_root(script));

    signal(SIGINT, on_interrupt);
    signal(SIGTERM, on_interrupt);
    limits.interrupted = &interrupted;
    limits.signal = &interrupting_signal;
    game_host* host = game_host_create(options);
    int status = game_host_run(host, script, limits);
    game_host_destroy(host);
    return status;
}
