// SPDX-License-Identifier: MIT
#pragma once

#include "engine/io/bytesource.h"

#include <QByteArray>
#include <QString>

#include <memory>

class QIODevice;

// Turns what a Qt program names or holds (a path, a resource, a device, an
// array) into a byte source for the engine. Local files keep the engine's
// own file source, with its positioned reads and its refusal of anything
// that is not a regular file; everything else is held in memory.
class MovieSource {
public:
    struct Opened {
        std::unique_ptr<quorvel::core::ByteSource> source; // null on failure
        quorvel::core::ErrorInfo error;
        // A sequential device said more data was coming but delivered none.
        bool deviceUnfinished = false;
    };

    // A local path, a "file:" URL, a resource (":/x.gif", "qrc:/x.gif") or
    // anything else QFile opens. preload applies to local files.
    static Opened openPath(const QString &path, bool preload, const quorvel::core::Limits &limits);
    // The device's content from its position on, read now (see QuorvelMovie::load).
    static Opened readDevice(QIODevice *device, const quorvel::core::Limits &limits);
    // What a device holds now, read without waiting, for load(QIODevice *).
    struct Available {
        QByteArray bytes;
        quorvel::core::ErrorInfo error; // the device cannot be read at all
        bool ended = false; // nothing more will come
        bool openedHere = false; // an unopened device was opened for the read
        bool more = false; // the read stopped at its bound with more there
    };
    // An unopened QFile is checked as openPath() checks a path (anything but
    // a regular file is refused before it is opened, so that a FIFO never
    // blocks), then opened read-only; another unopened device is opened
    // read-only. Reads from the device's position on, within limits.
    static Available readAvailable(QIODevice *device, const quorvel::core::Limits &limits);
    // Whether more bytes could change what bytes say: false when they hold a
    // GIF up to its trailer, or fail in a way that more data cannot mend.
    static bool wantsMore(
        std::unique_ptr<quorvel::core::ByteSource> bytes, const quorvel::core::Limits &limits);
    // The array's bytes, shared.
    static Opened shareData(const QByteArray &data);
};
