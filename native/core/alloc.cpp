#include "core/alloc.hpp"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace orvenna::core {

// Formatted into a fixed buffer: there may be no memory for a string.
OutOfMemory::OutOfMemory(std::size_t bytes) {
    std::snprintf(message_, sizeof message_, "out of memory: %zu bytes could not be allocated", bytes);
}

}  // namespace orvenna::core

namespace orvenna::core::mem {

namespace {

using malloc_aligned_fn = void* (*)(std::size_t, std::size_t);
using free_fn = void (*)(void*);

struct Backend {
    malloc_aligned_fn malloc_aligned = nullptr;
    free_fn free = nullptr;

    Backend() {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__) || defined(ORVENNA_ASAN)
        // The sanitizers see only the C allocator they intercept: under
        // ThreadSanitizer mimalloc's free lists would look like races, and
        // under AddressSanitizer a read past the end of a core buffer would
        // land in mimalloc's pages unnoticed.
        return;
#endif
        // RTLD_LOCAL: nothing else in the process can bind to its symbols.
        for (const char* name : {"libmimalloc.so.3", "libmimalloc.so.2", "libmimalloc.so"}) {
            void* lib = dlopen(name, RTLD_NOW | RTLD_LOCAL);
            if (!lib) continue;
            auto ma = reinterpret_cast<malloc_aligned_fn>(dlsym(lib, "mi_malloc_aligned"));
            auto fr = reinterpret_cast<free_fn>(dlsym(lib, "mi_free"));
            if (ma && fr) {
                malloc_aligned = ma;
                free = fr;
                return;  // kept open for the life of the process
            }
            dlclose(lib);
        }
    }
};

// Built when the extension is loaded, before any module initialiser runs.
const Backend backend_instance;

}  // namespace

void* allocate(std::size_t bytes, std::size_t alignment) {
    if (bytes == 0) bytes = 1;
    void* p;
    if (backend_instance.malloc_aligned) {
        p = backend_instance.malloc_aligned(bytes, alignment);
    } else {
        const std::size_t a = alignment < alignof(std::max_align_t) ? alignof(std::max_align_t) : alignment;
#if defined(__SANITIZE_ADDRESS__) || defined(ORVENNA_ASAN)
        // Exactly the bytes asked for, not a whole number of alignment units:
        // AddressSanitizer then reports a read even one element past them.
        if (posix_memalign(&p, a, bytes) != 0) p = nullptr;
#else
        p = std::aligned_alloc(a, (bytes + a - 1) / a * a);
#endif
    }
    if (!p) throw OutOfMemory(bytes);
    return p;
}

const char* backend() noexcept { return backend_instance.malloc_aligned ? "mimalloc" : "system"; }

void deallocate(void* p) noexcept {
    if (!p) return;
    if (backend_instance.free)
        backend_instance.free(p);
    else
        std::free(p);
}

std::size_t page_bytes() noexcept {
    static const std::size_t bytes = [] {
        const long n = sysconf(_SC_PAGESIZE);
        return n > 0 ? static_cast<std::size_t>(n) : std::size_t{4096};
    }();
    return bytes;
}

void give_back_pages(void* begin, void* end) noexcept {
#ifdef MADV_DONTNEED
    const std::uintptr_t page = page_bytes();
    const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) / page * page;
    const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(end) / page * page;
    if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
#else
    (void)begin;
    (void)end;
#endif
}

}  // namespace orvenna::core::mem
