// The emulated machine: the real-mode address space and the I/O ports.
#include <cstdlib>

#include "engine/platform/faults.h"
#include "engine/platform/platform.h"

namespace run::platform {

namespace {

// The I/O ports 0 to 32767; 0 until a program writes one. Static storage,
// so that no page of it is touched before a program uses it.
std::uint8_t ports[32768];

class HostMachine final : public Machine {
public:
    HostMachine() {
        memory_ = static_cast<std::uint8_t*>(std::calloc(ADDRESS_SPACE_SIZE + ADDRESS_SPACE_GUARD, 1));
        if (memory_ == nullptr) std::abort();
    }
    std::uint8_t* memory() override { return memory_; }
    std::uint32_t alloc_storage(std::uint32_t size) override {
        if (size == 0 || inject_fault(HostCall::STORAGE)) return 0;
        std::uint32_t const start = next_;
        if (size > STORAGE_LIMIT - start) return 0;
        std::uint32_t const end = start + size;
        // The space starts zero-filled and no block is ever given back, so a
        // fresh block is zero already.
        next_ = (end + 15u) & ~15u;
        return start;
    }
    std::uint8_t port_in(std::uint16_t port) override { return ports[port & 0x7FFF]; }
    void port_out(std::uint16_t port, std::uint8_t value) override { ports[port & 0x7FFF] = value; }

private:
    std::uint8_t* memory_ = nullptr;
    std::uint32_t next_ = STORAGE_FIRST;
};

}  // namespace

Machine& host_machine() {
    static HostMachine machine;
    return machine;
}

}  // namespace run::platform
