// SPDX-License-Identifier: MIT
#include "engine/parallel/largebuffer.h"

#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVEL_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QUORVEL_ADDRESS_SANITIZER 1
#endif

#if defined(__linux__) && !defined(QUORVEL_ADDRESS_SANITIZER)
#include <sys/mman.h>
#define QUORVEL_HUGE_PAGES 1
#endif

namespace quorvel::core {

void LargeBufferDeleter::operator()(std::uint8_t *bytes) const noexcept
{
#if defined(QUORVEL_HUGE_PAGES)
    // A nonzero size marks a mapping, which must go back through munmap; delete[] would hand the
    // heap a pointer it never issued.
    if (mappedBytes != 0) {
        munmap(bytes, mappedBytes);
        return;
    }
#endif
    delete[] bytes;
}

LargeBuffer allocateLarge(std::size_t bytes)
{
#if defined(QUORVEL_HUGE_PAGES)
    // The upper bound keeps the rounding and the extra 2 MiB below from overflowing size_t.
    if (bytes >= kHugePageBytes && bytes <= SIZE_MAX - 2 * kHugePageBytes) {
        const std::size_t wanted = (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
        // Mapped with room to move its start to a 2 MiB boundary; the rest is
        // given back.
        void *mapped = mmap(nullptr, wanted + kHugePageBytes, PROT_READ | PROT_WRITE,
            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            throw std::bad_alloc();
        auto *start = static_cast<std::uint8_t *>(mapped);
        // A start 0.5 MiB past a boundary gives a head of 1.5 MiB; the outer remainder turns 2 MiB
        // into 0 for an aligned start.
        const std::size_t head
            = (kHugePageBytes - reinterpret_cast<std::uintptr_t>(start) % kHugePageBytes)
            % kHugePageBytes;
        if (head != 0)
            munmap(start, head);
        // Needs no zero test, unlike the head: head is below 2 MiB, so some tail is always left.
        munmap(start + head + wanted, kHugePageBytes - head);
        start += head;
        // Only a hint: without huge pages the buffer works the same.
        madvise(start, wanted, MADV_HUGEPAGE);
        // The deleter keeps the rounded size, so the whole remaining mapping is released.
        return LargeBuffer(start, LargeBufferDeleter{wanted});
    }
#endif
    return LargeBuffer(new std::uint8_t[bytes]);
}

} // namespace quorvel::core
