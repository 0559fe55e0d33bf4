// Starting a program and waiting for it (run program).
//
// The name is a DOS name, resolved as every name the engine opens (the
// drive map, components matched case-insensitively):
//
//   name             starts
//   RUN, RUN.EXE     this engine itself (bare or with any directory)
//   TOOL.EXE         tool.exe, else tool (an .EXE or .COM that does not
//                    exist is tried without its extension)
//   GREP             grep in the working directory, else along PATH
//                    (a name with a drive or a directory is not searched)
//   D:\BIN\X.SH      /srv/d/bin/x.sh where D=/srv/d
//
// The program gets its words as an argument vector (never through a
// shell), in the host's encoding (UTF-8 on a UTF-8 locale), the engine's
// environment and the engine's address space (RUN_ADDRESS_SPACE, see
// machine.cpp). While it runs the terminal is the user's: its own settings,
// default colours, no function-key line; a Ctrl-C typed then is the
// program's, not the engine's.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <limits.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/dos_path.h"
#include "engine/platform/host.h"
#include "engine/platform/platform.h"

extern char** environ;

namespace run::platform {

namespace {

bool is_file(std::string const& host) {
    struct stat status {};
    return ::stat(host.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}
bool is_executable_file(std::string const& host) { return is_file(host) && ::access(host.c_str(), X_OK) == 0; }

std::string own_executable() {
    char path[PATH_MAX];
    ssize_t const n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "";
    path[n] = '\0';
    return path;
}

// The host file that a DOS program name starts, or "".
std::string resolve(std::string const& name) {
    // A name with a drive or a directory is not searched for.
    std::size_t const base = last_component(name);
    bool const has_place = base > 0;
    std::string const upper = dos_upper(name.substr(base));
    if (upper == "RUN" || upper == "RUN.EXE") return own_executable();
    std::vector<std::string> candidates{name};
    if (upper.size() > 4 && (upper.ends_with(".EXE") || upper.ends_with(".COM")))
        candidates.push_back(name.substr(0, name.size() - 4));
    for (std::string const& candidate : candidates) {
        std::string const host = host_path(candidate);
        if (!host.empty() && is_file(host)) return host;
    }
    if (has_place) return "";
    char const* const path = std::getenv("PATH");
    if (path == nullptr) return "";
    std::string const list = path;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::string dir = list.substr(start, end - start);
        if (dir.empty()) dir = ".";
        for (std::string const& candidate : candidates) {
            std::string const host = dir + "/" + host_entry(dir, candidate);
            if (is_executable_file(host)) return host;
        }
        start = end + 1;
    }
    return "";
}

// The environment with the address space's setting in place of any other.
std::vector<std::string> child_environment(std::string const& setting) {
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
        if (std::strncmp(*e, "RUN_ADDRESS_SPACE=", 18) != 0) env.emplace_back(*e);
    if (!setting.empty()) env.push_back(setting);
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

class HostPrograms final : public Programs {
public:
    int run_program(std::string const& name, std::vector<std::string> const& words) override {
        console().flush_out();
        std::string const file = resolve(name);
        if (file.empty()) {
            errno = ENOENT;
            return -1;
        }
        std::vector<std::string> argv_strings;
        for (std::string const& word : words) argv_strings.push_back(host_name(word));
        int fd = -1;
        std::vector<std::string> env_strings = child_environment(address_space_setting(fd));
        std::vector<char*> argv = pointers(argv_strings);
        std::vector<char*> envp = pointers(env_strings);

        // The child starts with every signal at its default and none
        // blocked; the descriptor of the address space is its to keep.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int s : {SIGINT, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD, SIGHUP, SIGTERM, SIGCONT, SIGWINCH})
            sigaddset(&defaults, s);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

        console_hand_over();
        bool const was_raw = keyboard_hand_over();
        // A Ctrl-C or Ctrl-\ typed while the program runs is the program's.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        struct sigaction old_int {
        }, old_quit{};
        (void)sigaction(SIGINT, &ignore, &old_int);
        (void)sigaction(SIGQUIT, &ignore, &old_quit);
        if (fd >= 0) (void)::fcntl(fd, F_SETFD, 0);

        pid_t pid = -1;
        int const failed = ::posix_spawn(&pid, file.c_str(), nullptr, &attributes, argv.data(), envp.data());
        if (fd >= 0) (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
        posix_spawnattr_destroy(&attributes);
        int status = 0;
        int result = -1;
        if (failed == 0) {
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            if (WIFEXITED(status)) {
                result = WEXITSTATUS(status) & 0xFF;
            } else if (WIFSIGNALED(status)) {
                result = 0x100 | (WTERMSIG(status) & 0xFF);
            } else {
                result = 0x100;
            }
        }
        (void)sigaction(SIGINT, &old_int, nullptr);
        (void)sigaction(SIGQUIT, &old_quit, nullptr);
        keyboard_take_back(was_raw);
        console_take_back();
        if (failed != 0) errno = failed;
        return result;
    }
};

}  // namespace

Programs& host_programs() {
    static HostPrograms programs;
    return programs;
}

}  // namespace run::platform
