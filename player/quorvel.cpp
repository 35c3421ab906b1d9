#include "quorvel.h"

#include "playbackclock.h"
#include "timerclock.h"

class Quorvel::Private {
public:
    TimerClock realClock;
    PlaybackClock *clock = &realClock;
    bool preload = false;
};

Quorvel::Quorvel(QWidget *parent)
    : QWidget(parent)
    , d(std::make_unique<Private>())
{
    setFocusPolicy(Qt::NoFocus);
}

Quorvel::~Quorvel() = default;

bool Quorvel::preloadSwitch() const
{
    return d->preload;
}
void Quorvel::setPreloadSwitch(bool on)
{
    d->preload = on;
}
bool Quorvel::LoadFile(const QString &)
{
    return false;
}
qint32 Quorvel::pixelWidth() const
{
    return kEmptySize;
}
qint32 Quorvel::pixelHeight() const
{
    return kEmptySize;
}
bool Quorvel::Play()
{
    return true;
}
void Quorvel::stop() { }
bool Quorvel::isPlaying() const
{
    return false;
}
int Quorvel::currentFrame() const
{
    return -1;
}
int Quorvel::frameCount() const
{
    return 0;
}
Quorvel::LoadError Quorvel::lastError() const
{
    return LoadError::None;
}
QString Quorvel::lastErrorString() const
{
    return {};
}
QStringList Quorvel::warnings() const
{
    return {};
}
void Quorvel::setClock(PlaybackClock *clock)
{
    d->clock = clock ? clock : &d->realClock;
}
void Quorvel::paintEvent(QPaintEvent *) { }
void Quorvel::showEvent(QShowEvent *) { }
void Quorvel::hideEvent(QHideEvent *) { }
bool Quorvel::eventFilter(QObject *watched, QEvent *event)
{
    return QWidget::eventFilter(watched, event);
}
