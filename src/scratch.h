/* scratch.h: the memory a call of the library allocates for itself,
 * arrays owned by the call and released on every way out. */
#ifndef ROVIMAL_SCRATCH_H
#define ROVIMAL_SCRATCH_H

#include "rules.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

#if defined(_WIN32)
#include <malloc.h>
#elif defined(__linux__)
#include <sys/mman.h>
#endif

#pragma GCC visibility push(hidden)

namespace rovimal {

/* Scratch of 2 MB or more starts on a huge page's boundary and, on
 * Linux, asks for huge pages: the index of a large pattern is read at
 * random, a line a query, and beyond the TLB's reach of small pages (some
 * megabytes) many reads would wait for a page walk too.  Where the
 * request is refused the memory stays on small pages, which changes
 * nothing but the speed. */
constexpr std::size_t HUGE_PAGE = std::size_t(1) << 21;

inline void *scratch_alloc(std::size_t bytes, std::size_t align)
{
    const bool large = bytes >= HUGE_PAGE;
    if (large) {
        if (bytes > SIZE_MAX - HUGE_PAGE)
            return nullptr;  /* (rounding up would wrap) */
        align = HUGE_PAGE;
        bytes = (bytes + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    }
    if (align < sizeof(void *))
        align = sizeof(void *);
#if defined(_WIN32)
    return _aligned_malloc(bytes, align);
#else
    void *p = nullptr;
    if (posix_memalign(&p, align, bytes) != 0)
        return nullptr;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (large)
        (void)madvise(p, bytes, MADV_HUGEPAGE);
#endif
    return p;
#endif
}

inline void scratch_free(void *p)
{
#if defined(_WIN32)
    _aligned_free(p);
#else
    std::free(p);
#endif
}

/* An array of n T of one call's scratch, released by its destructor;
 * null when memory could not be had (no exception).  Its elements start
 * uninitialised, as new T[n] leaves them.  (std::unique_ptr would export
 * its instantiations from the library.) */
template <class T>
class Scratch {
    static_assert(std::is_trivially_default_constructible<T>::value &&
                      std::is_trivially_destructible<T>::value,
                  "scratch holds plain values");

public:
    Scratch() = default;
    explicit Scratch(long long n)
        : p_(n > 0 && static_cast<unsigned long long>(n) <= SIZE_MAX / sizeof(T)
                 ? static_cast<T *>(scratch_alloc(static_cast<std::size_t>(n) * sizeof(T),
                                                  alignof(T)))
                 : nullptr) {}
    Scratch(Scratch &&o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    Scratch &operator=(Scratch &&o) noexcept
    {
        if (this != &o) {
            scratch_free(p_);
            p_ = o.p_;
            o.p_ = nullptr;
        }
        return *this;
    }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    ~Scratch() { scratch_free(p_); }
    explicit operator bool() const { return p_ != nullptr; }
    T &operator[](long long k) const { return p_[k]; }
    T *get() const { return p_; }

private:
    T *p_ = nullptr;
};

}  // namespace rovimal

#pragma GCC visibility pop

#endif /* ROVIMAL_SCRATCH_H */
