// The streams of the file channels on the host.
//
//   DOS name          stream
//   a file            the host file through the resolver, buffered here
//   CON               writes: standard output, bytes as they stand, in order
//                     with PRINT; reads: the keyboard without echo (Enter,
//                     or a LF of piped keys, reads as CR LF)
//   PRN, LPT1         writes: the printer stream, in order with LPRINT;
//                     reads: the end of the file at once
//   NUL               writes are discarded; reads: the end of the file
//   AUX, COM1-4,      nothing is attached: the open fails (ENXIO)
//   LPT2, LPT3
//
// A file's bytes collect in a buffer of 4096 bytes that goes out when it
// fills, when the channel is closed, when the process exits (a failure then
// is reported on standard error and makes the exit status 1) and when a
// signal ends the process. For the signal path the buffers live in a fixed
// table that the handler can walk, a buffer's count grows only after its
// bytes are in place, and while a buffer goes out the ending signals wait,
// so that a signal never writes a byte twice or a byte that is not there.
//
// The read-only attribute is enforced here as the original system did it,
// whoever runs the engine: a file without any write permission cannot be
// replaced or appended to (EACCES). A directory cannot be opened (EISDIR).
// Opening for output deletes the old file first; a host device node or pipe
// (/dev/full, a FIFO) is not a file and is opened as it is.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "engine/platform/faults.h"
#include "engine/platform/host.h"
#include "engine/platform/platform.h"

namespace run::platform {

namespace {

constexpr std::size_t BUFFER_SIZE = 4096;
// Never more than the 20 channels are open: a failed close releases its
// stream all the same.
constexpr int FILE_STREAMS = 20;

// All of it, or false with errno set.
bool write_all(int fd, char const* data, std::size_t size) {
    while (size > 0) {
        ssize_t const n = inject_fault(HostCall::WRITE) ? -1 : ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The ending signals wait while a buffer goes out; the faults stay
// deliverable.
struct SignalsHeld {
    sigset_t previous;
    SignalsHeld() {
        sigset_t all;
        sigfillset(&all);
        for (int const fault : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT}) sigdelset(&all, fault);
        sigprocmask(SIG_BLOCK, &all, &previous);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &previous, nullptr); }
    SignalsHeld(SignalsHeld const&) = delete;
    SignalsHeld& operator=(SignalsHeld const&) = delete;
};

// One byte of put-back and the end-of-file indicator, shared by the file
// streams and the devices.
class PutBackStream : public ChannelStream {
public:
    bool unread_byte(std::uint8_t byte) override {
        if (put_back_ >= 0) return false;
        put_back_ = byte;
        at_end_ = false;
        return true;
    }
    bool at_end() override { return at_end_; }

protected:
    // The byte put back, or -1 when there is none.
    int take_put_back() {
        int const byte = put_back_;
        put_back_ = -1;
        return byte;
    }
    int end() {
        at_end_ = true;
        return END_OF_FILE;
    }
    void reset_put_back() {
        put_back_ = -1;
        at_end_ = false;
    }

private:
    int put_back_ = -1;
    bool at_end_ = false;
};

// A file read through its buffer shows the bytes still unread as the bytes
// ahead. A byte put back steps back over the byte just read; any other byte
// put back waits in put_back_ while the bytes ahead are hidden, so that
// the next read comes here and takes it.
class FileStream final : public ChannelStream {
public:
    volatile sig_atomic_t live = 0;     // in use by a channel
    volatile sig_atomic_t writing = 0;  // opened to write: the buffer holds output
    volatile sig_atomic_t fd = -1;
    volatile sig_atomic_t used = 0;  // output bytes in the buffer
    char buffer[BUFFER_SIZE];
    char name[256] = {};  // the DOS name, for the exit report

    void start(int descriptor, bool for_writing, char const* dos_path) {
        std::strncpy(name, dos_path, sizeof name - 1);
        fd = descriptor;
        writing = for_writing ? 1 : 0;
        used = 0;
        ahead = ahead_end = nullptr;
        put_back_ = -1;
        held_end_ = stepped_back_ = nullptr;
        at_end_ = false;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        live = 1;
    }

    int read_byte() override {
        if (put_back_ >= 0) {
            int const byte = put_back_;
            put_back_ = -1;
            ahead_end = held_end_;
            return byte;
        }
        if (ahead == ahead_end) {
            ssize_t n;
            do n = inject_fault(HostCall::READ) ? -1 : ::read(fd, buffer, BUFFER_SIZE);
            while (n < 0 && errno == EINTR);
            if (n < 0) return FAILED;
            if (n == 0) {
                at_end_ = true;
                return END_OF_FILE;
            }
            ahead = first();
            ahead_end = ahead + n;
            stepped_back_ = nullptr;
        }
        return *ahead++;
    }
    bool unread_byte(std::uint8_t byte) override {
        // One byte at a time: refused until the byte put back is read again.
        if (put_back_ >= 0 || (stepped_back_ != nullptr && stepped_back_ == ahead)) return false;
        at_end_ = false;
        if (ahead != nullptr && ahead != first() && ahead[-1] == byte) {
            stepped_back_ = --ahead;
            return true;
        }
        put_back_ = byte;
        held_end_ = ahead_end;
        ahead_end = ahead;
        return true;
    }
    bool at_end() override { return at_end_; }
    bool write(std::string_view bytes) override {
        if (static_cast<std::size_t>(used) + bytes.size() > BUFFER_SIZE && !flush()) return false;
        if (bytes.size() >= BUFFER_SIZE) return write_all(fd, bytes.data(), bytes.size());
        std::memcpy(buffer + used, bytes.data(), bytes.size());
        std::atomic_signal_fence(std::memory_order_seq_cst);
        used = static_cast<sig_atomic_t>(used + static_cast<sig_atomic_t>(bytes.size()));
        return true;
    }

    bool close() override {
        bool ok = flush();
        int error_number = errno;
        live = 0;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        int const closed = ::close(fd);
        if ((closed != 0 || inject_fault(HostCall::CLOSE)) && ok) {
            ok = false;
            error_number = errno;
        }
        fd = -1;
        if (!ok) errno = error_number;
        return ok;
    }

    // The buffer out to the file; on failure its bytes are gone (errno set).
    bool flush() {
        if (writing == 0 || used == 0) return true;
        SignalsHeld const held;
        bool const ok = write_all(fd, buffer, static_cast<std::size_t>(used));
        used = 0;
        return ok;
    }

    // From a signal handler: what the buffer holds, once.
    void flush_on_signal() {
        if (live == 0 || writing == 0) return;
        std::size_t size = static_cast<std::size_t>(used);
        if (size > BUFFER_SIZE) size = BUFFER_SIZE;
        write_raw(fd, buffer, size);
        used = 0;
    }

private:
    unsigned char const* first() const { return reinterpret_cast<unsigned char const*>(buffer); }

    int put_back_ = -1;
    unsigned char const* held_end_ = nullptr;      // the end of the bytes ahead while put_back_ waits
    unsigned char const* stepped_back_ = nullptr;  // the byte put back by a step back
    bool at_end_ = false;
};

FileStream file_streams[FILE_STREAMS];

// A device's stream lives as long as its channel holds it.
class DeviceStream : public PutBackStream {
public:
    bool close() override {
        delete this;
        return true;
    }
};

class ConsoleDevice final : public DeviceStream {
public:
    int read_byte() override {
        if (int const byte = take_put_back(); byte >= 0) return byte;
        if (line_feed_due_) {
            line_feed_due_ = false;
            return '\n';
        }
        int key = keyboard().read_key() & 0xFF;
        // Enter ends a line as it does in a file, with CR LF; so does a LF of
        // piped keys (CR LF counting as one Enter).
        if (key == '\n' && after_cr_) key = keyboard().read_key() & 0xFF;
        after_cr_ = key == '\r';
        if (key == '\n') key = '\r';
        if (key == '\r') line_feed_due_ = true;
        return key;
    }
    bool write(std::string_view bytes) override {
        console().write_out_binary(bytes);
        return true;
    }

private:
    bool line_feed_due_ = false;
    bool after_cr_ = false;
};

class PrinterDevice final : public DeviceStream {
public:
    int read_byte() override {
        if (int const byte = take_put_back(); byte >= 0) return byte;
        return end();
    }
    bool write(std::string_view bytes) override {
        console().write_printer(bytes);
        return true;
    }
};

class NullDevice final : public DeviceStream {
public:
    int read_byte() override {
        if (int const byte = take_put_back(); byte >= 0) return byte;
        return end();
    }
    bool write(std::string_view) override { return true; }
};

ChannelStream* open_device(Device device) {
    switch (device) {
    case Device::CONSOLE: return new ConsoleDevice;
    case Device::PRINTER: return new PrinterDevice;
    case Device::NUL: return new NullDevice;
    case Device::NONE:
    case Device::ABSENT: break;
    }
    errno = ENXIO;
    return nullptr;
}

bool read_only(struct stat const& status) { return S_ISREG(status.st_mode) && (status.st_mode & 0222) == 0; }

}  // namespace

ChannelStream* open_host_channel(Device device, std::string const& host, char const* dos_path, ChannelAccess access) {
    if (device != Device::NONE) return open_device(device);
    FileStream* stream = nullptr;
    for (FileStream& candidate : file_streams)
        if (candidate.live == 0) {
            stream = &candidate;
            break;
        }
    if (stream == nullptr) {
        errno = EMFILE;
        return nullptr;
    }
    struct stat status;
    bool const exists = ::stat(host.c_str(), &status) == 0;
    int fd = -1;
    switch (access) {
    case ChannelAccess::READ:
        if (inject_fault(HostCall::OPEN)) return nullptr;
        fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
        break;
    case ChannelAccess::REPLACE:
        if (exists && read_only(status)) {
            errno = EACCES;
            return nullptr;
        }
        // Only a file is deleted first: a device node or a pipe of the host
        // is written to, never removed.
        if (struct stat link; ::lstat(host.c_str(), &link) == 0 && (S_ISREG(link.st_mode) || S_ISLNK(link.st_mode)))
            (void)::unlink(host.c_str());
        if (inject_fault(HostCall::OPEN)) return nullptr;
        fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        break;
    case ChannelAccess::APPEND:
        if (exists && read_only(status)) {
            errno = EACCES;
            return nullptr;
        }
        if (inject_fault(HostCall::OPEN)) return nullptr;
        fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        break;
    }
    if (fd < 0) return nullptr;
    if (struct stat opened; ::fstat(fd, &opened) == 0 && S_ISDIR(opened.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return nullptr;
    }
    stream->start(fd, access != ChannelAccess::READ, dos_path);
    return stream;
}

bool channels_shutdown() {
    bool ok = true;
    for (FileStream& stream : file_streams) {
        if (stream.live == 0 || stream.flush()) continue;
        ok = false;
        std::string const text =
            std::string("Error:Can't write to ") + stream.name + ".\r\n    - " + std::strerror(errno) + "\r\n";
        write_raw(STDERR_FILENO, text.data(), text.size());
    }
    return ok;
}

void channels_on_ending_signal(bool safe_to_write) {
    if (!safe_to_write) return;
    for (FileStream& stream : file_streams) stream.flush_on_signal();
}

}  // namespace run::platform
