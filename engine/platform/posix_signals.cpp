// The process's descriptors and signals at start-up.
//
// Every signal whose default action ends the process gets a handler that
// leaves the terminal as the engine found it (settings, colours, cursor)
// and writes out what the file channels and standard output still hold, then lets the signal end
// the process as it would have (the shell sees the same status). A signal
// the engine was started with ignored stays ignored (nohup).
//
// A write or a truncation past the file size limit makes the kernel send
// SIGXFSZ to the process itself, and the call fails with EFBIG: that is the
// failure the engine reports (a write to a full disk fails the same way),
// so that signal is let pass. A SIGXFSZ sent by another process ends the
// engine as the other signals do. A handler, unlike an ignored signal, is
// not inherited: a program started by run program gets the default back.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/platform/host.h"
#include "engine/platform/platform.h"

namespace run::platform {

namespace {

int const ending_signals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

constexpr int SIGNAL_SLOTS = 128;
struct sigaction previous_actions[SIGNAL_SLOTS];

bool is_fault(int signal_number) {
    return signal_number == SIGSEGV || signal_number == SIGBUS || signal_number == SIGILL || signal_number == SIGFPE ||
           signal_number == SIGTRAP;
}

void on_ending_signal(int signal_number, siginfo_t* info, void*) {
    int const saved_errno = errno;
    if (signal_number == SIGXFSZ && info != nullptr && info->si_code == SI_USER && info->si_pid == getpid()) return;
    if (signal_number == SIGQUIT && quit_requested == 0) {
        // The quit key: the engine ends at its next safe point, with its
        // files written out too (end_by_quit). Pressed again before that,
        // it ends the engine here and now.
        quit_requested = 1;
        errno = saved_errno;
        return;
    }
    // A fault inside the engine (not one sent by kill) leaves its state in
    // doubt: nothing of it is written then.
    bool const fault = is_fault(signal_number) && info != nullptr && info->si_code > 0;
    channels_on_ending_signal(!fault);
    console_on_ending_signal(!fault);
    keyboard_on_ending_signal();
    if (signal_number == SIGQUIT) {
        // The quit key ends the engine without a core dump.
        struct rlimit const none{0, 0};
        (void)setrlimit(RLIMIT_CORE, &none);
    }
    (void)sigaction(signal_number, &previous_actions[signal_number], nullptr);
    // A fault comes back when the handler returns and meets the previous
    // action (the default, or a sanitizer's report); any other signal is
    // raised again.
    if (!fault) (void)raise(signal_number);
    errno = saved_errno;
}

// The handler runs on a stack of its own, so that a fault of the stack's
// limit (an overflow) still gives the terminal back. A stack set up before
// (a sanitizer's) is kept.
alignas(16) char signal_stack[64 * 1024];

void use_signal_stack() {
    stack_t current;
    if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) return;
    stack_t own;
    std::memset(&own, 0, sizeof own);
    own.ss_sp = signal_stack;
    own.ss_size = sizeof signal_stack;
    (void)sigaltstack(&own, nullptr);
}

void install(int signal_number) {
    if (signal_number <= 0 || signal_number >= SIGNAL_SLOTS) return;
    struct sigaction current;
    if (sigaction(signal_number, nullptr, &current) != 0) return;
    if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN) return;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = on_ending_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigfillset(&action.sa_mask);
    previous_actions[signal_number] = current;
    (void)sigaction(signal_number, &action, nullptr);
}

// A processor time limit whose soft and hard values are one (as a shell's
// `ulimit -t` sets them) ends the process with SIGKILL, which no handler
// sees: the soft limit goes a second below the hard one, so that SIGXCPU
// comes first and ends the engine with its files written out.
void warn_before_the_time_limit() {
    struct sigaction current;
    if (sigaction(SIGXCPU, nullptr, &current) != 0 || current.sa_sigaction != on_ending_signal) return;
    struct rlimit limit;
    if (getrlimit(RLIMIT_CPU, &limit) != 0 || limit.rlim_max == RLIM_INFINITY || limit.rlim_max < 2 ||
        limit.rlim_cur < limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max - 1;
    (void)setrlimit(RLIMIT_CPU, &limit);
}

}  // namespace

void install_ending_signal_handlers() {
    use_signal_stack();
    for (int const s : ending_signals) install(s);
    warn_before_the_time_limit();
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) install(s);
#endif
}

void occupy_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int const null = ::open("/dev/null", O_RDWR);
        if (null < 0) return;
        if (null != fd) {
            (void)dup2(null, fd);
            (void)close(null);
        }
    }
}

}  // namespace run::platform
