// An allocator for the large arrays the scan reads at random (the index's positions and key tables, the
// letters): their memory is asked for in 2 MB pages, so that a random read seldom misses the address cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace tarvik::common {

inline constexpr size_t huge_page = size_t{2} << 20;

/* Whether huge_page_allocator maps its large arrays itself. Under AddressSanitizer it leaves them to the
 * heap, whose bounds checks matter more there than the page size. */
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVIK_ARRAYS_ON_THE_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || !defined(MADV_HUGEPAGE)
#define TARVIK_ARRAYS_ON_THE_HEAP 1
#endif
#if defined(TARVIK_ARRAYS_ON_THE_HEAP)
inline constexpr bool maps_huge_pages = false;
#else
inline constexpr bool maps_huge_pages = true;
#endif

#if !defined(TARVIK_ARRAYS_ON_THE_HEAP)
// A mapping of `bytes` (whole small pages) that starts on a huge-page boundary and is marked for huge
// pages: one huge page more is mapped, then the parts before the first boundary and after the array are
// unmapped again. Throws std::bad_alloc.
inline void* map_huge_pages(size_t bytes) {
    void* const p =
        mmap(nullptr, bytes + huge_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    const auto at = reinterpret_cast<uintptr_t>(p);
    const uintptr_t start = (at + huge_page - 1) & ~(uintptr_t{huge_page} - 1);
    if (start > at)
        munmap(p, start - at);
    if (const uintptr_t end = at + bytes + huge_page; end > start + bytes)
        munmap(reinterpret_cast<void*>(start + bytes), end - (start + bytes));
    madvise(reinterpret_cast<void*>(start), bytes, MADV_HUGEPAGE); // only advice: small pages if refused
    return reinterpret_cast<void*>(start);
}

// An array's bytes rounded up to whole small pages.
inline size_t whole_pages(size_t bytes) {
    static const auto small_page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return (bytes + small_page - 1) / small_page * small_page;
}
#endif

/* Arrays of at least one huge page get a mapping of their own (map_huge_pages): the kernel backs each whole
 * 2 MB of it with one page when it is first touched, and the partial tail keeps small pages, so no memory is
 * taken beyond the array. Smaller arrays, and every array where maps_huge_pages is false, come from the
 * heap. Throws std::bad_alloc as std::allocator does. */
template <class T> struct huge_page_allocator {
    using value_type = T;
    huge_page_allocator() = default;
    template <class U> huge_page_allocator(const huge_page_allocator<U>&) noexcept {}

    T* allocate(size_t n) {
#if !defined(TARVIK_ARRAYS_ON_THE_HEAP)
        if (n <= SIZE_MAX / sizeof(T) && n * sizeof(T) >= huge_page)
            return static_cast<T*>(map_huge_pages(whole_pages(n * sizeof(T))));
#endif
        return std::allocator<T>{}.allocate(n); // which also refuses a size that overflows
    }
    void deallocate(T* p, size_t n) noexcept {
#if !defined(TARVIK_ARRAYS_ON_THE_HEAP)
        if (n * sizeof(T) >= huge_page) {
            munmap(p, whole_pages(n * sizeof(T)));
            return;
        }
#endif
        std::allocator<T>{}.deallocate(p, n);
    }
    template <class U> bool operator==(const huge_page_allocator<U>&) const noexcept {
        return true;
    }
};

// A vector whose storage huge_page_allocator gives.
template <class T> using huge_vector = std::vector<T, huge_page_allocator<T>>;

} // namespace tarvik::common
