// SPDX-License-Identifier: MIT
#include "engine/io/growingsource.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace quorvel::core {

// Stores arriving bytes in fixed-size blocks so that one writer can append while other threads
// read. append() copies into a block and then publishes the new total in arrived_; readAt() loads
// that total and copies only bytes below it. The mutex covers the block table, which may
// reallocate as it grows, while the blocks stay put. end_ decides what a reader gets when it asks
// beyond the last byte.
GrowingSource::GrowingSource(std::uint64_t maxBytes)
    : maxBytes_(maxBytes)
{
}

GrowingSource::Appended GrowingSource::append(std::span<const std::byte> bytes)
{
    // Yes is returned for dropped bytes too, so only end() shows that the source is closed.
    if (end() != End::Open)
        return Appended::Yes;
    std::uint64_t at = arrived_.load(std::memory_order_relaxed);
    // The stored total never passes maxBytes_, so this subtraction cannot wrap, whereas adding the
    // sizes could.
    if (bytes.size() > maxBytes_ - at) {
        finish(End::Failed);
        return Appended::TooLarge;
    }
    while (!bytes.empty()) {
        // With 65530 bytes stored, 10 new ones split: 6 fill block 0 and 4 start block 1.
        const std::size_t inBlock = static_cast<std::size_t>(at % kBlockBytes);
        const std::size_t block = static_cast<std::size_t>(at / kBlockBytes);
        std::byte *target = nullptr;
        {
            const std::lock_guard lock(mutex_);
            if (block == blocks_.size()) {
                try {
                    blocks_.push_back(std::unique_ptr<std::byte[]>(new std::byte[kBlockBytes]));
                } catch (const std::bad_alloc &) {
                    end_.store(End::Failed, std::memory_order_release);
                    return Appended::OutOfMemory;
                }
            }
            target = blocks_[block].get();
        }
        // Past arrived_ no reader looks, so the copy needs no lock.
        const std::size_t n = std::min(bytes.size(), kBlockBytes - inBlock);
        std::memcpy(target + inBlock, bytes.data(), n);
        at += n;
        bytes = bytes.subspan(n);
        // Release pairs with the acquire in size(): a reader that sees the new total also sees the
        // copied bytes.
        arrived_.store(at, std::memory_order_release);
    }
    return Appended::Yes;
}

void GrowingSource::finish(End end)
{
    End open = End::Open;
    // Succeeds only from Open, so a later call cannot turn Failed into Complete.
    end_.compare_exchange_strong(open, end, std::memory_order_acq_rel);
}

std::int64_t GrowingSource::readAt(std::uint64_t offset, std::span<std::byte> out)
{
    // The end is read before the size: a source seen Complete has all its
    // bytes counted.
    const End ended = end();
    const std::uint64_t arrived = size();
    if (offset >= arrived) {
        if (ended == End::Open)
            return kNotYet;
        return ended == End::Complete ? 0 : -1;
    }
    const std::size_t want
        = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), arrived - offset));
    const std::lock_guard lock(mutex_);
    std::size_t done = 0;
    while (done < want) {
        const std::uint64_t at = offset + done;
        const std::size_t inBlock = static_cast<std::size_t>(at % kBlockBytes);
        const std::size_t n = std::min(want - done, kBlockBytes - inBlock);
        std::memcpy(out.data() + done,
            blocks_[static_cast<std::size_t>(at / kBlockBytes)].get() + inBlock, n);
        done += n;
    }
    return static_cast<std::int64_t>(done);
}

std::uint64_t GrowingSource::memoryBytes() const
{
    const std::lock_guard lock(mutex_);
    return blocks_.size() * std::uint64_t(kBlockBytes) + blocks_.capacity() * sizeof(blocks_[0]);
}

} // namespace quorvel::core
