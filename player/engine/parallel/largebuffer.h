// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace quorvel::core {

// The huge pages allocateLarge() asks for.
constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// Frees what allocateLarge() returned.
struct LargeBufferDeleter {
    std::size_t mappedBytes = 0; // 0: the buffer came from operator new[]
    void operator()(std::uint8_t *bytes) const noexcept;
};

using LargeBuffer = std::unique_ptr<std::uint8_t[], LargeBufferDeleter>;

// Uninitialised memory for a buffer of many megabytes that threads fill at
// once. The first write to each page of fresh memory is a page fault, and
// faults on neighbouring pages take the same kernel lock: on many threads,
// and on virtual machines, that costs as much as the work being done. So on
// Linux a buffer of 2 MiB or more is mapped on a 2 MiB boundary and asks for
// transparent huge pages: one fault maps 2 MiB. Smaller buffers, other
// systems and builds with AddressSanitizer (which checks only heap memory)
// use operator new[]. Throws std::bad_alloc when there is no memory.
LargeBuffer allocateLarge(std::size_t bytes);

} // namespace quorvel::core
