// The emulated machine: the real-mode address space and the I/O ports.
//
// The address space is one shared memory object (a sealed memfd of
// ADDRESS_SPACE_SIZE + ADDRESS_SPACE_GUARD bytes, mapped shared), so that a
// program started by run program sees the same bytes. A child engine finds
// it through the environment:
//
//   RUN_ADDRESS_SPACE=<descriptor>:<first free linear address, hex>
//
// It maps that descriptor only when it is such an object: a memfd sealed
// against growing and shrinking, of exactly the size above; anything else
// (a stale variable, a descriptor that is a plain file) gets a fresh space.
// Its storage starts at the address given, paragraph-aligned, never below
// STORAGE_FIRST nor above STORAGE_LIMIT, so it allocates above everything
// its parent had allocated.
//
// Ports are latches: OUT stores the byte, INP reads the last one (0 at
// first). The status ports of the display controllers, 0x60 and 0xA0,
// answer with bit 2 (FIFO empty) always set and bit 5 (vertical retrace)
// during the blanking part of each frame timed by the clock:
//
//   frame 17.724 ms (56.42 Hz)   |------ display 16.113 ms ------|- 1.611 -|
//   bit 5                          0                               1
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/platform/faults.h"
#include "engine/platform/host.h"
#include "engine/platform/platform.h"

namespace run::platform {

namespace {

constexpr std::size_t MAPPED_SIZE = std::size_t(ADDRESS_SPACE_SIZE) + ADDRESS_SPACE_GUARD;
constexpr unsigned SEALS = F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL;
constexpr char const* ENVIRONMENT_NAME = "RUN_ADDRESS_SPACE";

constexpr double FRAME_SECONDS = 1.0 / 56.42;
constexpr double BLANKING_SECONDS = FRAME_SECONDS * 40.0 / 440.0;
constexpr std::uint8_t GDC_FIFO_EMPTY = 0x04;
constexpr std::uint8_t GDC_VERTICAL_RETRACE = 0x20;

// The I/O ports 0 to 32767; 0 until a program writes one. Static storage,
// so that no page of it is touched before a program uses it.
std::uint8_t ports[32768];
bool ports_used = false;

std::uint32_t paragraph_up(std::uint32_t address) { return (address + 15u) & ~15u; }

// The descriptor and first free address a parent engine handed over, when
// they name a usable address space.
bool inherited_space(int& fd, std::uint32_t& first_free) {
    char const* const setting = std::getenv(ENVIRONMENT_NAME);
    if (setting == nullptr) return false;
    char* end = nullptr;
    long const number = std::strtol(setting, &end, 10);
    if (end == setting || *end != ':' || number < 0 || number > 1 << 20) return false;
    char const* const top = end + 1;
    unsigned long const address = std::strtoul(top, &end, 16);
    if (end == top || *end != '\0') return false;
    fd = static_cast<int>(number);
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || std::size_t(status.st_size) != MAPPED_SIZE)
        return false;
    int const seals = ::fcntl(fd, F_GET_SEALS);
    if (seals < 0 || (unsigned(seals) & SEALS) != SEALS) return false;
    if (address > STORAGE_LIMIT) {
        first_free = STORAGE_LIMIT;
    } else {
        first_free = paragraph_up(address < STORAGE_FIRST ? STORAGE_FIRST : static_cast<std::uint32_t>(address));
    }
    return true;
}

class HostMachine final : public Machine {
public:
    std::uint8_t* memory() override {
        if (memory_ == nullptr) attach();
        return memory_;
    }
    std::uint32_t alloc_storage(std::uint32_t size) override {
        if (memory_ == nullptr) attach();
        if (size == 0 || inject_fault(HostCall::STORAGE)) return 0;
        std::uint32_t const start = next_;
        if (size > STORAGE_LIMIT - start) return 0;
        // A fresh space is zero-filled and no block is ever given back; an
        // inherited one may hold what an earlier child left above its
        // parent's blocks, so a block is cleared as it is given.
        if (inherited_) std::memset(memory_ + start, 0, size);
        next_ = paragraph_up(start + size);
        return start;
    }
    std::uint8_t port_in(std::uint16_t port) override {
        port &= 0x7FFF;
        if (port == 0x60 || port == 0xA0) {
            double const phase = std::fmod(clock().monotonic_seconds(), FRAME_SECONDS);
            return phase >= FRAME_SECONDS - BLANKING_SECONDS ? GDC_FIFO_EMPTY | GDC_VERTICAL_RETRACE : GDC_FIFO_EMPTY;
        }
        return ports[port];
    }
    void port_out(std::uint16_t port, std::uint8_t value) override {
        ports_used = true;
        ports[port & 0x7FFF] = value;
    }
    void reset() override {
        if (ports_used) std::memset(ports, 0, sizeof ports);
        ports_used = false;
        if (memory_ == nullptr) return;
        // A fresh start in the same process: the blocks given so far are
        // free again, and zero as a fresh space is.
        std::memset(memory_ + base_, 0, next_ - base_);
        next_ = base_;
    }

    // For the start of a child program.
    int descriptor() {
        if (memory_ == nullptr) attach();
        return fd_;
    }
    std::uint32_t first_free() const { return next_; }

private:
    void attach() {
        int fd = -1;
        std::uint32_t first = STORAGE_FIRST;
        if (inherited_space(fd, first)) {
            void* const mapped = ::mmap(nullptr, MAPPED_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (mapped != MAP_FAILED) {
                // The descriptor stays ours, for the programs this one starts,
                // but no program started otherwise (the printer command)
                // inherits it.
                (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
                memory_ = static_cast<std::uint8_t*>(mapped);
                fd_ = fd;
                base_ = next_ = first;
                inherited_ = true;
                return;
            }
        }
        fd = ::memfd_create("run-address-space", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        if (fd >= 0 && ::ftruncate(fd, static_cast<off_t>(MAPPED_SIZE)) == 0 && ::fcntl(fd, F_ADD_SEALS, SEALS) == 0) {
            void* const mapped = ::mmap(nullptr, MAPPED_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (mapped != MAP_FAILED) {
                memory_ = static_cast<std::uint8_t*>(mapped);
                fd_ = fd;
                return;
            }
        }
        if (fd >= 0) ::close(fd);
        // No shared object on this host: a private space, which the
        // programs this one starts do not see.
        void* const mapped = ::mmap(nullptr, MAPPED_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) {
            static char const message[] = "Error:Can't allocate the address space.\n";
            (void)!::write(STDERR_FILENO, message, sizeof message - 1);
            std::_Exit(1);
        }
        memory_ = static_cast<std::uint8_t*>(mapped);
    }

    std::uint8_t* memory_ = nullptr;
    int fd_ = -1;
    bool inherited_ = false;
    std::uint32_t base_ = STORAGE_FIRST;  // the first block of this engine
    std::uint32_t next_ = STORAGE_FIRST;
};

HostMachine& the_host_machine() {
    static HostMachine machine;
    return machine;
}

}  // namespace

Machine& host_machine() { return the_host_machine(); }

void* zeroed_pages(std::size_t bytes) {
    void* const pages = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return pages == MAP_FAILED ? nullptr : pages;
}

void release_pages(void* pages, std::size_t bytes) {
    if (pages != nullptr) (void)::munmap(pages, bytes);
}

std::string address_space_setting(int& fd) {
    HostMachine& machine = the_host_machine();
    fd = machine.descriptor();
    if (fd < 0) return "";
    char setting[64];
    std::snprintf(setting, sizeof setting, "%s=%d:%X", ENVIRONMENT_NAME, fd, unsigned(machine.first_free()));
    return setting;
}

}  // namespace run::platform
