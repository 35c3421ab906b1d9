// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QColorSpace>
#include <QElapsedTimer>
#include <QImage>
#include <QMetaObject>
#include <QPointer>
#include <QQuickItem>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <quorvel/quorvelmovie.h>

#include <memory>
#include <optional>

class QQuickWindow;
class QSGTexture;
class QuorvelTextureProvider;

// QuorvelImage, the item of the QML module Quorvel: an animated GIF played
// by a QuorvelMovie, with the properties of Qt Quick's AnimatedImage (the
// README lists where they differ), drawn as a texture the scene graph takes
// from the movie's canvas whenever the frame changes.
class QuorvelImage : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(QByteArray sourceData READ sourceData WRITE setSourceData NOTIFY sourceDataChanged)
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)
    Q_PROPERTY(qreal progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(QString errorString READ errorString NOTIFY errorStringChanged)
    Q_PROPERTY(bool playing READ isPlaying WRITE setPlaying NOTIFY playingChanged)
    Q_PROPERTY(bool paused READ isPaused WRITE setPaused NOTIFY pausedChanged)
    Q_PROPERTY(int currentFrame READ currentFrame WRITE setCurrentFrame NOTIFY frameChanged)
    Q_PROPERTY(int frameCount READ frameCount NOTIFY frameCountChanged)
    Q_PROPERTY(qreal speed READ speed WRITE setSpeed NOTIFY speedChanged)
    Q_PROPERTY(int loops READ loops WRITE setLoops RESET resetLoops NOTIFY loopsChanged)
    Q_PROPERTY(qint64 memoryLimit READ memoryLimit WRITE setMemoryLimit NOTIFY memoryLimitChanged)
    Q_PROPERTY(QSize sourceSize READ sourceSize NOTIFY sourceSizeChanged)
    Q_PROPERTY(QRectF sourceClipRect READ sourceClipRect WRITE setSourceClipRect RESET
            resetSourceClipRect NOTIFY sourceClipRectChanged)
    Q_PROPERTY(FillMode fillMode READ fillMode WRITE setFillMode NOTIFY fillModeChanged)
    Q_PROPERTY(HAlignment horizontalAlignment READ horizontalAlignment WRITE setHorizontalAlignment
            NOTIFY horizontalAlignmentChanged)
    Q_PROPERTY(VAlignment verticalAlignment READ verticalAlignment WRITE setVerticalAlignment NOTIFY
            verticalAlignmentChanged)
    Q_PROPERTY(qreal paintedWidth READ paintedWidth NOTIFY paintedGeometryChanged)
    Q_PROPERTY(qreal paintedHeight READ paintedHeight NOTIFY paintedGeometryChanged)
    Q_PROPERTY(bool mipmap READ mipmap WRITE setMipmap NOTIFY mipmapChanged)
    Q_PROPERTY(bool mirror READ mirror WRITE setMirror NOTIFY mirrorChanged)
    Q_PROPERTY(bool mirrorVertically READ mirrorVertically WRITE setMirrorVertically NOTIFY
            mirrorVerticallyChanged)
    Q_PROPERTY(bool asynchronous READ asynchronous WRITE setAsynchronous NOTIFY asynchronousChanged)
    Q_PROPERTY(bool cache READ cache WRITE setCache NOTIFY cacheChanged)
    Q_PROPERTY(
        bool autoTransform READ autoTransform WRITE setAutoTransform NOTIFY autoTransformChanged)
    Q_PROPERTY(QColorSpace colorSpace READ colorSpace WRITE setColorSpace NOTIFY colorSpaceChanged)

public:
    // The values of Image's enums, so that numbers stored by a program mean the same.
    enum Status { Null, Ready, Loading, Error };
    Q_ENUM(Status)
    enum FillMode {
        Stretch,
        PreserveAspectFit,
        PreserveAspectCrop,
        Tile,
        TileVertically,
        TileHorizontally,
        Pad
    };
    Q_ENUM(FillMode)
    enum HAlignment {
        AlignLeft = Qt::AlignLeft,
        AlignRight = Qt::AlignRight,
        AlignHCenter = Qt::AlignHCenter
    };
    Q_ENUM(HAlignment)
    enum VAlignment {
        AlignTop = Qt::AlignTop,
        AlignBottom = Qt::AlignBottom,
        AlignVCenter = Qt::AlignVCenter
    };
    Q_ENUM(VAlignment)
    enum Loops { Infinite = -1 };
    Q_ENUM(Loops)

    explicit QuorvelImage(QQuickItem *parent = nullptr);
    ~QuorvelImage() override;

    QUrl source() const;
    void setSource(const QUrl &url);
    QByteArray sourceData() const;
    void setSourceData(const QByteArray &bytes);
    Status status() const;
    qreal progress() const;
    QString errorString() const;

    bool isPlaying() const;
    void setPlaying(bool playing);
    bool isPaused() const;
    void setPaused(bool paused);
    int currentFrame() const;
    void setCurrentFrame(int frame);
    int frameCount() const;
    qreal speed() const;
    void setSpeed(qreal speed);
    int loops() const;
    void setLoops(int loops);
    void resetLoops();
    qint64 memoryLimit() const;
    void setMemoryLimit(qint64 bytes);
    // The warnings of the file shown (damage found), in the engine's English.
    Q_INVOKABLE QStringList warnings() const;

    QSize sourceSize() const;
    QRectF sourceClipRect() const;
    void setSourceClipRect(const QRectF &rect);
    void resetSourceClipRect();
    FillMode fillMode() const;
    void setFillMode(FillMode mode);
    HAlignment horizontalAlignment() const;
    void setHorizontalAlignment(HAlignment alignment);
    VAlignment verticalAlignment() const;
    void setVerticalAlignment(VAlignment alignment);
    qreal paintedWidth() const;
    qreal paintedHeight() const;
    bool mipmap() const;
    void setMipmap(bool on);
    bool mirror() const;
    void setMirror(bool on);
    bool mirrorVertically() const;
    void setMirrorVertically(bool on);
    bool asynchronous() const;
    void setAsynchronous(bool on);
    bool cache() const;
    void setCache(bool on);
    bool autoTransform() const;
    void setAutoTransform(bool on);
    QColorSpace colorSpace() const;
    void setColorSpace(const QColorSpace &space);

    bool isTextureProvider() const override;
    QSGTextureProvider *textureProvider() const override;

Q_SIGNALS:
    void sourceChanged(const QUrl &url);
    void sourceDataChanged();
    void statusChanged(QuorvelImage::Status status);
    void progressChanged(qreal progress);
    void errorStringChanged();
    void playingChanged();
    void pausedChanged();
    void frameChanged();
    void currentFrameChanged();
    void frameCountChanged();
    void speedChanged();
    void loopsChanged();
    void memoryLimitChanged();
    void sourceSizeChanged();
    void sourceClipRectChanged();
    void fillModeChanged();
    void horizontalAlignmentChanged(QuorvelImage::HAlignment alignment);
    void verticalAlignmentChanged(QuorvelImage::VAlignment alignment);
    void paintedGeometryChanged();
    void mipmapChanged(bool mipmap);
    void mirrorChanged();
    void mirrorVerticallyChanged();
    void asynchronousChanged();
    void cacheChanged();
    void autoTransformChanged();
    void colorSpaceChanged();

public Q_SLOTS:
    // Called by the scene graph on its render thread when it lets go of its resources.
    void invalidateSceneGraph();

protected:
    void componentComplete() override;
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *data) override;
    void releaseResources() override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    struct Placement {
        QRectF target; // in the item
        QRectF from; // in the texture's pixels
        bool repeatX = false;
        bool repeatY = false;
    };
    void upload();
    std::optional<Placement> place(QSizeF pixels, qreal ratio) const;
    QSGNode *softwareNode(QSGNode *old, QSGTexture *texture, const Placement &at);
    void dropProvider();
    void load();
    void release();
    void follow();
    void applyPlayback();
    void jumpAsked();
    bool takeOwnPlayback();
    void setFlags(bool playing, bool paused);
    void frameShown();
    void sizeChanged();
    void updatePaintedGeometry();
    void updateSeen();
    bool canBeSeen() const;
    void watchWindow(QQuickWindow *next);
    void movieStateChanged(QuorvelMovie::MovieState state);
    void movieStatusChanged();
    QSizeF imageSize() const;
    QRect clipInFrame() const;
    QUrl resolvedSource() const;

    QUrl source_;
    QByteArray data_;
    std::shared_ptr<QuorvelMovie> movie_;
    bool sharedMovie_ = false;
    bool ownPlayback_ = false; // playback written: a movie of its own
    bool unsupported_ = false; // a URL scheme the movie cannot read
    QString unsupportedText_;
    Status announcedStatus_ = Null;
    bool playing_ = true;
    bool paused_ = false;
    bool applying_ = false; // the item itself changes the movie's state
    std::optional<int> frameAsked_; // a jump asked for before the frames were there
    qreal speed_ = 1.0;
    std::optional<int> loops_;
    std::optional<qint64> memoryLimit_;
    QRectF clip_;
    FillMode fillMode_ = Stretch;
    HAlignment hAlign_ = AlignHCenter;
    VAlignment vAlign_ = AlignVCenter;
    qreal paintedWidth_ = 0;
    qreal paintedHeight_ = 0;
    bool mipmap_ = false;
    bool mirror_ = false;
    bool mirrorVertically_ = false;
    bool asynchronous_ = false;
    bool cache_ = true;
    bool autoTransform_ = false;
    QColorSpace colorSpace_;
    std::optional<bool> toldSeen_;
    static constexpr qint64 kSeenRecheckMs = 100;
    QElapsedTimer seenChecked_;
    QTimer seenRecheck_; // the check a throttled frame left out
    // The frame changed, or how it is drawn: updatePaintNode copies the
    // canvas shown into a new texture (on the render thread, while the GUI
    // thread waits).
    bool frameStale_ = true;
    mutable QuorvelTextureProvider *provider_ = nullptr;
    QPointer<QQuickWindow> window_;
    QMetaObject::Connection windowVisibility_;
    QMetaObject::Connection windowFrame_;
    QMetaObject::Connection windowReset_;
};
