// SPDX-License-Identifier: MIT
#include "quorvelimageplugin.h"

#include "quorvelgifhandler.h"

#include <QIODevice>

// Offers the GIF handler by key or by content: an explicit gif key, in any case, is accepted
// without looking at the device, while an empty key on an open device falls back to its signature.
QImageIOPlugin::Capabilities QuorvelImagePlugin::capabilities(
    QIODevice *device, const QByteArray &format) const
{
    if (format.compare("gif", Qt::CaseInsensitive) == 0)
        return CanRead;
    if (!format.isEmpty() || !device || !device->isOpen())
        return {};
    return QuorvelGifHandler::canRead(device) ? Capabilities(CanRead) : Capabilities();
}

QImageIOHandler *QuorvelImagePlugin::create(QIODevice *device, const QByteArray &format) const
{
    auto *handler = new QuorvelGifHandler;
    handler->setDevice(device);
    handler->setFormat(format.isEmpty() ? QByteArray("gif") : format);
    return handler;
}
