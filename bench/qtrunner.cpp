// SPDX-License-Identifier: MIT
#include "qtrunner.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

namespace quorvel::bench {

long QtRunner::run(std::span<const std::uint8_t> gif, FrameSink *sink, std::string *error)
{
    const QByteArray bytes = QByteArray::fromRawData(
        reinterpret_cast<const char *>(gif.data()), static_cast<qsizetype>(gif.size()));
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "gif");
    long frames = 0;
    QImage image;
    while (reader.read(&image)) {
        ++frames;
        if (sink) {
            const QImage straight = image.convertToFormat(QImage::Format_RGBA8888);
            sink->frame(straight.constBits(), static_cast<std::uint32_t>(straight.width()),
                static_cast<std::uint32_t>(straight.height()),
                static_cast<std::size_t>(straight.bytesPerLine()));
        }
    }
    if (frames == 0) {
        *error = "QImageReader: " + reader.errorString().toStdString();
        return -1;
    }
    return frames;
}

} // namespace quorvel::bench
