// The services in force and the one way out of the process.
#include "engine/platform/platform.h"

#include <cerrno>
#include <strings.h>
#include <time.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "engine/platform/host.h"

namespace run::platform {

Console& host_console();
Keyboard& host_keyboard();
Clock& host_clock();
FileSystem& host_file_system();
Machine& host_machine();
Programs& host_programs();

void write_raw(int fd, char const* data, std::size_t size) {
    while (size > 0) {
        ssize_t const n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

namespace {
Console* installed_console = nullptr;
Keyboard* installed_keyboard = nullptr;
Clock* installed_clock = nullptr;
FileSystem* installed_file_system = nullptr;
Machine* installed_machine = nullptr;
Programs* installed_programs = nullptr;
ExitHook exit_hook = nullptr;
}  // namespace

// Set by a keyboard that reads ahead; a keyboard that does not leaves it 0
// and its waiting test finds the break.
volatile std::sig_atomic_t break_waiting = 0;

Console& console() { return installed_console ? *installed_console : host_console(); }
Keyboard& keyboard() { return installed_keyboard ? *installed_keyboard : host_keyboard(); }
Clock& clock() { return installed_clock ? *installed_clock : host_clock(); }
FileSystem& file_system() { return installed_file_system ? *installed_file_system : host_file_system(); }
Machine& machine() { return installed_machine ? *installed_machine : host_machine(); }
Programs& programs() { return installed_programs ? *installed_programs : host_programs(); }

void install(Console* c) { installed_console = c; }
void install(Keyboard* k) { installed_keyboard = k; }
void install(Clock* c) { installed_clock = c; }
void install(FileSystem* f) { installed_file_system = f; }
void install(Machine* m) { installed_machine = m; }
void install(Programs* p) { installed_programs = p; }

int FileSystem::unsupported() {
    errno = ENOSYS;
    return -1;
}

void set_exit_hook(ExitHook hook) { exit_hook = hook; }

void start_host() {
    occupy_standard_descriptors();
    install_ending_signal_handlers();
    keyboard_startup();
}

[[noreturn]] void exit_process(int status) {
    console().flush_out();
    if (exit_hook != nullptr) {
        exit_hook(status);  // a test's hook throws
        std::abort();
    }
    // What the file channels still hold reaches their files.
    bool const channels_written = channels_shutdown();
    console_shutdown();
    keyboard_shutdown();
    std::fflush(nullptr);
    if (status == 0 && (output_failed() || !channels_written)) status = 1;
    std::exit(status);
}

[[noreturn]] void end_of_input() {
    err("\nError:End of input.\n");
    exit_process(1);
}

[[noreturn]] void keyboard_break() {
    err("\n^C\n");
    exit_process(0);
}

std::tm local_time_now() {
    std::time_t const now = std::time(nullptr);
    std::tm fields{};
    ::localtime_r(&now, &fields);
    return fields;
}

MessageLanguage message_language() {
    char const* const setting = std::getenv("RUN_MESSAGES");
    if (setting == nullptr) return MessageLanguage::AUTOMATIC;
    if (strcasecmp(setting, "english") == 0) return MessageLanguage::ENGLISH;
    if (strcasecmp(setting, "japanese") == 0) return MessageLanguage::JAPANESE;
    return MessageLanguage::AUTOMATIC;
}

volatile std::sig_atomic_t quit_requested = 0;

[[noreturn]] void end_by_quit() {
    constexpr int QUIT_STATUS = 128 + SIGQUIT;
    console().flush_out();
    if (exit_hook != nullptr) {
        exit_hook(QUIT_STATUS);
        std::abort();
    }
    // What the file channels still hold reaches their files (a failure is
    // reported; the status is the quit signal's all the same).
    (void)channels_shutdown();
    console_shutdown();
    keyboard_shutdown();
    std::fflush(nullptr);
    // End by the signal itself, as the shell expects of its quit key, but
    // leave no core file behind.
    struct rlimit const no_core{0, 0};
    (void)setrlimit(RLIMIT_CORE, &no_core);
    std::signal(SIGQUIT, SIG_DFL);
    sigset_t quit;
    sigemptyset(&quit);
    sigaddset(&quit, SIGQUIT);
    (void)sigprocmask(SIG_UNBLOCK, &quit, nullptr);
    (void)raise(SIGQUIT);
    _exit(QUIT_STATUS);
}

}  // namespace run::platform
