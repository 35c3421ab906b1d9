// SPDX-License-Identifier: MIT
#pragma once

#include <QImageIOPlugin>

// The "gif" key for QImageReader, QImageWriter's sibling lookups and QMovie,
// served by QuorvelGifHandler. Reading only.
class QuorvelImagePlugin final : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "quorvelgif.json")

public:
    Capabilities capabilities(QIODevice *device, const QByteArray &format) const override;
    QImageIOHandler *create(QIODevice *device, const QByteArray &format) const override;
};
