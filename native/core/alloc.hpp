// Allocation of the core's own data through mimalloc's explicit API.
//
// The system's libmimalloc also exports malloc/free/operator new; linking it
// would let those symbols replace the host process's allocator (and mix heaps
// with every library loaded later). So the library is opened privately when
// the extension loads and only its mi_* entry points are used; if it cannot
// be opened the core falls back to the C allocator.
#pragma once

#include <algorithm>
#include <complex>
#include <cstddef>
#include <compare>
#include <iterator>
#include <new>
#include <type_traits>
#include <vector>

namespace orvenna::core {

// A failed allocation of the core's own data: what() says how much was asked
// for, so the caller learns more than "std::bad_alloc".
class OutOfMemory : public std::bad_alloc {
public:
    explicit OutOfMemory(std::size_t bytes);
    const char* what() const noexcept override { return message_; }

private:
    char message_[96];
};

// Destroys elements from the back of `v`, counting each off `budget`, until
// either runs out; once `v` is empty its storage goes too. Whether `v` is
// empty. For freeing a vector of millions of elements a slice at a time.
template <class T, class A>
bool release_back(std::vector<T, A>& v, std::size_t& budget) noexcept {
    for (; !v.empty() && budget > 0; --budget) v.pop_back();
    if (!v.empty()) return false;
    std::vector<T, A>().swap(v);
    return true;
}

namespace mem {
void* allocate(std::size_t bytes, std::size_t alignment);
void deallocate(void* p) noexcept;
// The system's page size.
std::size_t page_bytes() noexcept;
// Gives the whole pages within [begin, end) back to the system; the range
// stays the caller's, reading as zeros where it is touched again. Only a
// hint where the system has no such call.
void give_back_pages(void* begin, void* end) noexcept;
// "mimalloc", or "system" when the C allocator serves (sanitizer builds, or
// no libmimalloc could be opened).
const char* backend() noexcept;
}  // namespace mem

// release_back for a vector of trivially destructible elements of a buffer
// of hundreds of MB, whose pages take tens of milliseconds to give back all
// at once: the vector is cut short a page at a time from the back, each page
// counted off `budget` and given back to the system; once it is empty its
// storage goes too. Whether `v` is empty.
// The step of both: of the `size` elements at `data`, gives back the pages
// of up to `budget` pages' worth from the back, each counted off `budget`;
// how many elements are kept.
template <class T>
std::size_t release_tail_pages(T* data, std::size_t size, std::size_t& budget) noexcept {
    static_assert(std::is_trivially_destructible_v<T>);
    if (size == 0 || budget == 0) return size;
    const std::size_t per_page = std::max<std::size_t>(1, mem::page_bytes() / sizeof(T));
    const std::size_t n = std::min((size + per_page - 1) / per_page, budget);
    const std::size_t keep = size - std::min(size, n * per_page);
    budget -= n;
    mem::give_back_pages(data + keep, data + size);
    return keep;
}

template <class T, class A>
bool release_pages_back(std::vector<T, A>& v, std::size_t& budget) noexcept {
    const std::size_t keep = release_tail_pages(v.data(), v.size(), budget);
    v.erase(v.begin() + static_cast<std::ptrdiff_t>(keep), v.end());  // destroys nothing: the storage stays
    if (!v.empty()) return false;
    std::vector<T, A>().swap(v);
    return true;
}

// Construction argument that leaves a trivially copyable element unwritten
// (see uninit_vec).
struct uninit_t {
    explicit uninit_t() = default;
};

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
    // Every other construction goes through std::construct_at as usual.
    template <class U>
    void construct(U* p, uninit_t) {
        if constexpr (!std::is_trivially_copyable_v<U>) ::new (static_cast<void*>(p)) U;
    }
    template <class U>
    bool operator==(const mi_allocator<U>&) const noexcept {
        return true;
    }
};

template <class T>
using vec = std::vector<T, mi_allocator<T>>;

using cplx = std::complex<double>;

namespace detail {
// n copies of uninit_t, as a random-access range for the vector constructor.
struct uninit_range_iter {
    using iterator_category = std::random_access_iterator_tag;
    using value_type = uninit_t;
    using difference_type = std::ptrdiff_t;
    using pointer = const uninit_t*;
    using reference = uninit_t;
    difference_type i = 0;
    uninit_t operator*() const { return uninit_t{}; }
    uninit_t operator[](difference_type) const { return uninit_t{}; }
    uninit_range_iter& operator++() {
        ++i;
        return *this;
    }
    uninit_range_iter operator++(int) {
        auto t = *this;
        ++i;
        return t;
    }
    uninit_range_iter& operator--() {
        --i;
        return *this;
    }
    uninit_range_iter operator--(int) {
        auto t = *this;
        --i;
        return t;
    }
    uninit_range_iter& operator+=(difference_type n) {
        i += n;
        return *this;
    }
    uninit_range_iter& operator-=(difference_type n) {
        i -= n;
        return *this;
    }
    friend uninit_range_iter operator+(uninit_range_iter a, difference_type n) { return {a.i + n}; }
    friend uninit_range_iter operator+(difference_type n, uninit_range_iter a) { return {a.i + n}; }
    friend uninit_range_iter operator-(uninit_range_iter a, difference_type n) { return {a.i - n}; }
    friend difference_type operator-(uninit_range_iter a, uninit_range_iter b) { return a.i - b.i; }
    friend auto operator<=>(uninit_range_iter a, uninit_range_iter b) = default;
};
static_assert(std::random_access_iterator<uninit_range_iter>);
}  // namespace detail

// A vector of n elements for a pass that writes every one of them: trivially
// copyable elements are left unwritten instead of zero-filled, so the writing
// pass (on the pool, say) is the only one over the memory.
template <class T>
vec<T> uninit_vec(std::size_t n) {
    return vec<T>(detail::uninit_range_iter{0}, detail::uninit_range_iter{static_cast<std::ptrdiff_t>(n)});
}

}  // namespace orvenna::core
