// velocitrak-check: checks an install on the server machine without the game.  It
// loads the module the way this platform's server program does, enters it through
// gmod13_open in a game-side Lua of its own, shows the module's start-up lines and
// the C library the module runs on, and closes it with gmod13_close.
#include "gamehost/binary_module.h"
#include "gamehost/c_library.h"
#include "gamehost/file_kind.h"
#include "gamehost/game_host.h"
#include "host/build_info.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <lua.hpp>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

static const char usage[] =
    "usage: velocitrak-check [PATH]\n"
    "\n"
    "Checks a Velocitrak install without the game: loads the module as the game's\n"
    VELOCITRAK_PLATFORM " server program does, opens it (gmod13_open) in a game-side Lua,\n"
    "shows its two start-up lines and the C library it runs on, and closes it\n"
    "(gmod13_close).  Nothing else is run and nothing is written.\n"
    "\n"
    "PATH is the server's folder, the one that holds garrysmod/ (the module is then\n"
    "garrysmod/lua/bin/gmsv_velocitrak_" VELOCITRAK_PLATFORM ".dll in it), or the module file;\n"
    "without it, the current folder.\n"
    "\n"
    "Exit status: 0 when the module loaded, opened and closed; 1 when it is\n"
    "missing, does not load or does not open (a line says why); 2 on a usage error.\n";

constexpr int CHECK_FAILED = 1;
constexpr int CHECK_USAGE = 2;

// What is at a path, from stat alone: nothing is opened, so a FIFO cannot block.
enum class path_type { file, folder, missing, other };
struct path_look {
    path_type type;
    std::string what;   // for other: "a FIFO (a named pipe)", ... or why it cannot be looked at
    bool named = true;  // what names a kind of file (false: it is the OS's reason)
};

static path_look look_at(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {path_type::folder, "a folder"};
        if (S_ISREG(st.st_mode)) return {path_type::file, "a file"};
        if (S_ISFIFO(st.st_mode)) return {path_type::other, "a FIFO (a named pipe)"};
        if (S_ISCHR(st.st_mode)) return {path_type::other, "a character device"};
        if (S_ISBLK(st.st_mode)) return {path_type::other, "a block device"};
#ifdef S_ISSOCK
        if (S_ISSOCK(st.st_mode)) return {path_type::other, "a socket"};
#endif
        return {path_type::other, "neither a file nor a folder"};
    }
    int error = errno;
    if (error == ELOOP) return {path_type::other, "a loop of symbolic links"};
#ifdef S_ISLNK
    char target[4096];
    ssize_t length;
    if (error == ENOENT && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
        (length = readlink(path.c_str(), target, sizeof target - 1)) >= 0)
        return {path_type::other, "a broken symbolic link (to " + std::string(target, length) + ")"};
#endif
    if (error == ENOENT || error == ENOTDIR) return {path_type::missing, ""};
    return {path_type::other, strerror(error), false};
}

static bool is_file(const std::string& path)
{
    return look_at(path).type == path_type::file;
}

static std::string module_name(const char* platform)
{
    return std::string("gmsv_velocitrak_") + platform + ".dll";
}

static int fail(const std::string& why)
{
    fflush(stdout);   // after the lines before it, also when both go to one pipe
    fprintf(stderr, "velocitrak-check: %s\n", why.c_str());
    return CHECK_FAILED;
}

// A path that is neither the module file nor a folder, named as what it is.
static int report_unusable(const std::string& path, const path_look& look, const char* wanted)
{
    if (!look.named) return fail("cannot look at " + path + ": " + look.what);
    return fail(path + " is " + look.what + ", not " + wanted);
}

// What to do when another platform's module is where this one's should be.
static void advise_own_module()
{
    const target_platform* own = target_platform_named(binary_module_platform);
    std::string words = own ? std::string(" the ") + own->words + " module," : "";
    fprintf(stderr, "velocitrak-check: for a %s server, copy %s,%s from the release's garrysmod/lua/bin/ "
                    "into the server's garrysmod/lua/bin/\n", binary_module_platform,
            module_name(binary_module_platform).c_str(), words.c_str());
}

// No module for this platform: say where it looked, and which other platforms'
// modules are there, since the usual mistake is the other server program's file.
static int report_missing(const std::string& bin, const std::string& path)
{
    fail("no module at " + path + ": run velocitrak-check in the server's folder (the one that holds "
         "garrysmod/), or give that folder or the module file");
    bool others = false;
    for (size_t i = 0; i < target_platform_count; ++i) {
        const char* platform = target_platforms[i].name;
        if (std::string(platform) == binary_module_platform || !is_file(bin + module_name(platform))) continue;
        fprintf(stderr, "velocitrak-check: %s%s is there, for %s server programs: check it with the %s "
                        "velocitrak-check\n", bin.c_str(), module_name(platform).c_str(), platform, platform);
        others = true;
    }
    if (others) advise_own_module();
    return CHECK_FAILED;
}

// The loader's reason, then what the file is when that explains it.
static int report_not_loaded(const std::string& path, const file_kind& kind, const std::string& error)
{
    size_t traceback = error.find("\nstack traceback:");
    fail("the module does not load: " + error.substr(0, traceback));
    if (kind.platform == binary_module_platform) return CHECK_FAILED;
    std::string what = path + " is " + kind.description;
    if (!kind.platform.empty())
        what += ", for " + kind.platform + " server programs: check it with the " + kind.platform + " velocitrak-check";
    fail(what + "; this check is for " + binary_module_platform + " server programs");
    if (!kind.platform.empty()) advise_own_module();
    return CHECK_FAILED;
}

static bool velocitrak_table_made(game_host* host)
{
    lua_getglobal(host->L, "Velocitrak");
    bool made = lua_istable(host->L, -1);
    lua_pop(host->L, 1);
    return made;
}

// A library of this platform shorter than its headers say is refused before the
// loader maps it: a Linux loader ends the process with SIGBUS on the first page past
// the file's end.  Another platform's the loader refuses by its header alone.
static bool report_cut_off(const std::string& path, const file_kind& kind)
{
    if (kind.platform != binary_module_platform || kind.needed <= kind.size) return false;
    fail(path + " is cut off: " + std::to_string(kind.size) + " bytes, where its headers need " +
         std::to_string(kind.needed) + "; copy the module again");
    return true;
}

// Loads, opens and closes the module at path; the exit status.
// The module's line: its path and the version it carries.
static void show_module(const std::string& path, const file_kind& kind)
{
    if (kind.version.empty())
        printf("module: %s (no Velocitrak version in it)\n", path.c_str());
    else if (kind.version != VELOCITRAK_VERSION)
        printf("module: %s (velocitrak %s; this check is of %s)\n", path.c_str(), kind.version.c_str(),
               VELOCITRAK_VERSION);
    else
        printf("module: %s (velocitrak %s)\n", path.c_str(), kind.version.c_str());
    fflush(stdout);
}

static int check_module(const std::string& path)
{
    file_kind kind = file_kind_read(path);
    show_module(path, kind);
    if (report_cut_off(path, kind)) return CHECK_FAILED;
    game_host_options options;
    options.module_path = path;
    game_host* host = game_host_create(options);
    // The train addon's global table, which the module asks for before it opens.
    bool ok = game_host_run_string(host, "Railwright = Railwright or {}", "=velocitrak-check");
    if (ok && !game_host_require(host, "velocitrak")) {
        std::string error = host->error;
        game_host_destroy(host);
        return report_not_loaded(path, kind, error);
    }
    int status = 0;
    if (!ok) {
        status = fail("the game-side Lua failed: " + host->error);
    } else if (!velocitrak_table_made(host)) {
        status = fail("the module did not open: no Velocitrak table (the line above says why)");
    } else {
        printf("C library: %s\n", c_library_describe(host->modules.back().library).c_str());
    }
    fflush(stdout);
    game_host_destroy(host);   // gmod13_close, then unload
    if (status == 0) printf("velocitrak-check: ok: the module loaded, opened and closed\n");
    return status;
}

static int check_where(std::string where)
{
    printf("velocitrak-check %s, for %s server programs\n", VELOCITRAK_VERSION, binary_module_platform);
    path_look look = look_at(where);
    if (look.type == path_type::missing) return fail("no such file or folder: " + where);
    if (look.type == path_type::other) return report_unusable(where, look, "a module file or a server's folder");
    // A bare name would be looked for on the loader's search path, not here.
    if (look.type == path_type::file)
        return check_module(where.find_first_of("/\\") == std::string::npos ? "./" + where : where);
    while (where.size() > 1 && (where.back() == '/' || where.back() == '\\')) where.pop_back();
    std::string bin = where + "/garrysmod/lua/bin/";
    std::string path = bin + module_name(binary_module_platform);
    look = look_at(path);
    if (look.type == path_type::file) return check_module(path);
    if (look.type == path_type::missing) return report_missing(bin, path);
    return report_unusable(path, look, "the module file");
}

// The status, or 1 when what was printed could not all be written (a full disk).
static int written(int status)
{
    if (fflush(stdout) == 0 && !ferror(stdout)) return status;
    fprintf(stderr, "velocitrak-check: cannot write its output: %s\n", strerror(errno));
    return CHECK_FAILED;
}

int main(int argc, char** argv)
{
    if (argc > 2) {
        fprintf(stderr, "velocitrak-check: one PATH at most (see velocitrak-check --help)\n");
        return CHECK_USAGE;
    }
    if (argc < 2) return written(check_where("."));
    std::string a = argv[1];
    if (a == "--help" || a == "-h") return written((fputs(usage, stdout), 0));
    if (a == "--version") return written((printf("velocitrak-check %s\n", VELOCITRAK_VERSION), 0));
    if (a.size() > 1 && a[0] == '-') {
        fprintf(stderr, "velocitrak-check: unknown option %s (see velocitrak-check --help)\n", a.c_str());
        return CHECK_USAGE;
    }
    return written(check_where(a));
}
