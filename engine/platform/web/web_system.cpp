// What the browser's C library lacks. It has no shared memory objects: the
// address space is a private one of each engine (the machine falls back to
// it when the shared object cannot be made).
#include <cerrno>

extern "C" int memfd_create(char const*, unsigned) {
    errno = ENOSYS;
    return -1;
}
