// SPDX-License-Identifier: MIT
#include "movie/revocablesource.h"

#include <utility>

RevocableSource::RevocableSource(std::unique_ptr<quorvel::core::ByteSource> source)
    : source_(std::move(source))
    , size_(source_ ? source_->size() : 0)
    , concurrent_(source_ && source_->allowsConcurrentReads())
    , grows_(source_ && source_->grows())
{
}

std::uint64_t RevocableSource::size() const
{
    if (!grows_)
        return size_;
    const std::shared_lock lock(mutex_);
    return source_ ? source_->size() : size_;
}

std::int64_t RevocableSource::readAt(std::uint64_t offset, std::span<std::byte> out)
{
    const std::shared_lock lock(mutex_);
    return source_ ? source_->readAt(offset, out) : -1;
}

void RevocableSource::revoke()
{
    std::unique_ptr<quorvel::core::ByteSource> gone;
    const std::lock_guard lock(mutex_);
    gone = std::move(source_);
}
