// Allocation of the core's own data through mimalloc's explicit API.
//
// The system's libmimalloc also exports malloc/free/operator new; linking it
// would let those symbols replace the host process's allocator (and mix heaps
// with every library loaded later). So the library is opened privately when
// the extension loads and only its mi_* entry points are used; if it cannot
// be opened the core falls back to the C allocator.
#pragma once

#include <complex>
#include <cstddef>
#include <new>
#include <vector>

namespace orvenna::core {

namespace mem {
void* allocate(std::size_t bytes, std::size_t alignment);
void deallocate(void* p) noexcept;
// "mimalloc" when its entry points are in use, else "system".
const char* backend();
}  // namespace mem

template <class T>
struct mi_allocator {
    using value_type = T;
    mi_allocator() noexcept = default;
    template <class U>
    mi_allocator(const mi_allocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(mem::allocate(n * sizeof(T), alignof(T)));
    }
    void deallocate(T* p, std::size_t) noexcept { mem::deallocate(p); }
    template <class U>
    bool operator==(const mi_allocator<U>&) const noexcept {
        return true;
    }
};

template <class T>
using vec = std::vector<T, mi_allocator<T>>;

using cplx = std::complex<double>;

}  // namespace orvenna::core
