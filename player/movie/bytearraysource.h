// SPDX-License-Identifier: MIT
#pragma once

#include "engine/io/bytesource.h"

#include <QByteArray>
#include <QResource>

#include <memory>

// Bytes held by a QByteArray, for the engine: the array is shared, not
// copied, so loading data a program already holds costs no memory. A
// resource's data is reached the same way, with the QResource kept beside it.
class ByteArraySource final : public quorvel::core::ByteSource {
public:
    explicit ByteArraySource(QByteArray bytes, std::unique_ptr<QResource> resource = nullptr);
    ByteArraySource(const ByteArraySource &) = delete;
    ByteArraySource &operator=(const ByteArraySource &) = delete;

    std::int64_t readAt(std::uint64_t offset, std::span<std::byte> out) override;
    std::uint64_t size() const override { return std::uint64_t(bytes_.size()); }

private:
    std::unique_ptr<QResource> resource_; // first: the bytes may point into it
    QByteArray bytes_;
};
