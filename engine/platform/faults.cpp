// Fault injection for tests of every host call that can fail.
#ifdef RUN_FAULTS

#include "engine/platform/faults.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace run::platform {

namespace {

// Makes a chosen host call fail on purpose, following a plan taken once from the environment. Host
// calls ask inject_fault, which counts those of the planned class and sets errno when one is due
// to fail. Streams passed through faulty_stream are rebuilt on the cookie functions, so that the
// reads, writes and close beneath the stdio buffer are counted too. The order of these names must
// match HostCall, because they are converted to and from it by index.
constexpr char const* CLASS_NAMES[] = {"open", "read", "write", "close", "rename", "remove", "search", "storage"};

struct Plan {
    bool on = false;
    HostCall call = HostCall::OPEN;
    long nth = 0;
    bool and_later = false;
    int error_number = EIO;
    long seen = 0;
};

// A leading digit means a number, so "28" gives 28. An empty or unlisted name falls back to EIO.
int error_named(std::string const& name) {
    if (!name.empty() && name[0] >= '0' && name[0] <= '9') return std::atoi(name.c_str());
    struct Named {
        char const* name;
        int number;
    };
    static constexpr Named NAMES[] = {{"EIO", EIO},       {"ENOSPC", ENOSPC}, {"EACCES", EACCES}, {"ENOENT", ENOENT},
                                      {"EMFILE", EMFILE}, {"ENOMEM", ENOMEM}, {"EROFS", EROFS},   {"EPIPE", EPIPE},
                                      {"EBADF", EBADF},   {"EEXIST", EEXIST}, {"EDQUOT", EDQUOT}, {"EFBIG", EFBIG}};
    for (Named const& n : NAMES)
        if (name == n.name) return n.number;
    return EIO;
}

// For example, "write:3+:ENOSPC" gives the class at index 2, WRITE, then splits "3+:ENOSPC" into
// the error name and "3+". The plus sets and_later, and atol stops at it and yields 3. Without a
// first colon, with an unknown class or with a count below 1, the plan stays off.
Plan read_plan() {
    Plan plan;
    char const* setting = std::getenv("RUN_FAULT");
    if (setting == nullptr) return plan;
    std::string const text = setting;
    // The faults are this process's: a program it starts runs undisturbed.
    (void)::unsetenv("RUN_FAULT");
    std::size_t const colon = text.find(':');
    if (colon == std::string::npos) return plan;
    std::string const name = text.substr(0, colon);
    for (int i = 0; i < int(sizeof CLASS_NAMES / sizeof CLASS_NAMES[0]); ++i)
        if (name == CLASS_NAMES[i]) {
            plan.call = static_cast<HostCall>(i);
            plan.on = true;
        }
    std::string rest = text.substr(colon + 1);
    std::size_t const second = rest.find(':');
    if (second != std::string::npos) {
        plan.error_number = error_named(rest.substr(second + 1));
        rest = rest.substr(0, second);
    }
    plan.and_later = !rest.empty() && rest.back() == '+';
    plan.nth = std::atol(rest.c_str());
    if (plan.nth < 1) plan.on = false;
    return plan;
}

// The static is filled on the first call and kept, which is needed because read_plan removes
// RUN_FAULT from the environment and a second reading would find nothing.
Plan& plan() {
    static Plan p = read_plan();
    return p;
}

void log_fault(HostCall call, long n) {
    char const* path = std::getenv("RUN_FAULT_LOG");
    if (path == nullptr) return;
    // Opening and closing the log for each line gets it written out even if the process ends soon
    // after the fault.
    if (std::FILE* log = std::fopen(path, "a")) {
        std::fprintf(log, "%s %ld\n", CLASS_NAMES[static_cast<int>(call)], n);
        std::fclose(log);
    }
}

// A stream whose reads, writes and close are host calls of their own.
ssize_t cookie_read(void* cookie, char* buffer, std::size_t size) {
    // The cookie is the descriptor number itself cast to a pointer, not an address, so it must
    // never be dereferenced.
    if (inject_fault(HostCall::READ)) return -1;
    return ::read(static_cast<int>(reinterpret_cast<std::intptr_t>(cookie)), buffer, size);
}
ssize_t cookie_write(void* cookie, char const* buffer, std::size_t size) {
    if (inject_fault(HostCall::WRITE)) return -1;
    return ::write(static_cast<int>(reinterpret_cast<std::intptr_t>(cookie)), buffer, size);
}
int cookie_seek(void* cookie, off64_t* position, int whence) {
    off64_t const at = ::lseek64(static_cast<int>(reinterpret_cast<std::intptr_t>(cookie)), *position, whence);
    if (at < 0) return -1;
    *position = at;
    // The cookie interface wants the resulting offset stored through position and 0 returned, not
    // the offset that lseek64 gives.
    return 0;
}
int cookie_close(void* cookie) {
    int const fd = static_cast<int>(reinterpret_cast<std::intptr_t>(cookie));
    if (inject_fault(HostCall::CLOSE)) {
        // An injected failure still closes the real descriptor so that none leaks. The chosen
        // errno is saved first, since that close may change it.
        int const error_number = errno;
        (void)::close(fd);
        errno = error_number;
        return -1;
    }
    return ::close(fd);
}

}  // namespace

bool inject_fault(HostCall call) {
    Plan& p = plan();
    if (!p.on || call != p.call) return false;
    // Only calls of the planned class are counted. With nth 3, call 3 alone fails; with and_later
    // set, calls 3, 4, 5 and so on fail.
    long const n = ++p.seen;
    if (n != p.nth && !(p.and_later && n > p.nth)) return false;
    log_fault(call, n);
    // errno is set after the logging, whose file calls could overwrite it.
    errno = p.error_number;
    return true;
}

std::FILE* faulty_stream(std::FILE* stream) {
    if (stream == nullptr || !plan().on) return stream;
    // The descriptor moves to the new stream; the old stream's buffer is
    // empty still, so closing it with a copy of the descriptor loses nothing.
    int const fd = ::fcntl(::fileno(stream), F_DUPFD_CLOEXEC, 0);
    std::fclose(stream);
    // The stream passed in is already closed by now, so on nullptr the caller has nothing left to
    // use or close.
    if (fd < 0) return nullptr;
    cookie_io_functions_t const functions{cookie_read, cookie_write, cookie_seek, cookie_close};
    // The mode letters only decide what the stream allows; "r+" allows both.
    std::FILE* const wrapped = ::fopencookie(reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)), "r+", functions);
    if (wrapped == nullptr) (void)::close(fd);
    return wrapped;
}

}  // namespace run::platform

#endif  // RUN_FAULTS
