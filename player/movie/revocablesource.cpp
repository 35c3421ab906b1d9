// SPDX-License-Identifier: MIT
#include "movie/revocablesource.h"

#include <utility>

// Forwards reads to a source held in a block that siblings share, under a shared lock, until
// revoke() takes the source out under the exclusive one. The flags are copied at construction, so
// they can be asked without the lock and outlast the source.
RevocableSource::RevocableSource(std::unique_ptr<quorvel::core::ByteSource> source)
    : shared_(std::make_shared<Shared>())
    , size_(source ? source->size() : 0)
    , concurrent_(source && source->allowsConcurrentReads())
    , grows_(source && source->grows())
{
    shared_->source = std::move(source);
}

RevocableSource::RevocableSource(
    std::shared_ptr<Shared> shared, std::uint64_t size, bool concurrent)
    : shared_(std::move(shared))
    , size_(size)
    , concurrent_(concurrent)
    , grows_(false)
{
}

std::uint64_t RevocableSource::size() const
{
    if (!grows_)
        return size_;
    const std::shared_lock lock(shared_->mutex);
    // Once revoked, a growing source reports the size it had at construction.
    return shared_->source ? shared_->source->size() : size_;
}

std::int64_t RevocableSource::readAt(std::uint64_t offset, std::span<std::byte> out)
{
    const std::shared_lock lock(shared_->mutex);
    return shared_->source ? shared_->source->readAt(offset, out) : -1;
}

std::unique_ptr<RevocableSource> RevocableSource::sibling() const
{
    if (!concurrent_ || grows_)
        return nullptr;
    return std::unique_ptr<RevocableSource>(new RevocableSource(shared_, size_, concurrent_));
}

void RevocableSource::revoke()
{
    // Declared before the lock, so destroyed after it: the source is freed with the mutex
    // released.
    std::unique_ptr<quorvel::core::ByteSource> gone;
    const std::lock_guard lock(shared_->mutex);
    gone = std::move(shared_->source);
}
