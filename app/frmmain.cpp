// SPDX-License-Identifier: MIT
#include "frmmain.h"

#include "applicationfolder.h"
#include "dlggif.h"
#include "examplecommand.h"
#include "openfilecommand.h"
#include "playerhost.h"
#include "twips.h"
#include "windowscreen.h"
#include <quorvel/quorvel.h>

#include <QFont>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

namespace {

// The layout, in twips: left, top, width, height.
constexpr QRectF kClient(0, 0, 6855, 5880);
constexpr QRectF kCmdPlay(120, 120, 3255, 375);
constexpr QRectF kCmdLoad(3480, 120, 3255, 375);
constexpr QRectF kQuorvel1(120, 720, 375, 375);

// The captions must fit their fixed widths; with the desktop's font at a
// larger size than the layout was made for, the buttons use a smaller one.
void fitCaptions(const QList<QPushButton *> &buttons)
{
    constexpr qreal kSmallestPoints = 6;
    QFont font = buttons.first()->font();
    auto fits = [&] {
        for (QPushButton *button : buttons) {
            if (button->sizeHint().width() > button->width())
                return false;
        }
        return true;
    };
    while (!fits() && font.pointSizeF() > kSmallestPoints) {
        font.setPointSizeF(font.pointSizeF() - 0.5);
        for (QPushButton *button : buttons)
            button->setFont(font);
    }
}

QPushButton *makeButton(const QString &name, const QString &caption, QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(name);
    // setText, not the constructor's mnemonic parsing: the caption is shown
    // as it stands and gets no accelerator.
    button->setText(caption);
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

} // namespace

class FrmMain::Private {
public:
    explicit Private(FrmMain *window)
        : screen(window)
        , quorvel1(new Quorvel(window))
        , cmdPlay(makeButton(QStringLiteral("cmdPlay"),
              QStringLiteral("Play the GIF Comes with this example"), window))
        , cmdLoad(makeButton(
              QStringLiteral("cmdLoad"), QStringLiteral("Load a gif file and play ..."), window))
        , host(quorvel1, &screen, kQuorvel1)
        , dlgGif(window)
    {
    }

    WindowScreen screen;
    Quorvel *quorvel1;
    QPushButton *cmdPlay;
    QPushButton *cmdLoad;
    PlayerHost host;
    DlgGif dlgGif;
    ApplicationFolder folder;
};

FrmMain::FrmMain(QWidget *parent)
    : QWidget(parent)
    , d(std::make_unique<Private>(this))
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Demo"));
    d->quorvel1->setObjectName(QStringLiteral("Quorvel1"));

    const QSizeF dpi = d->screen.logicalDpi();
    d->cmdPlay->setGeometry(twips::toLogicalRect(kCmdPlay, dpi));
    d->cmdLoad->setGeometry(twips::toLogicalRect(kCmdLoad, dpi));
    fitCaptions({d->cmdPlay, d->cmdLoad});
    // The player was created first, so it stands first in the focus chain;
    // it takes no focus, so the focus starts on cmdPlay.
    setTabOrder(d->cmdPlay, d->cmdLoad);
    setFixedSize(twips::toLogicalRect(kClient, dpi).size());
    // A window of fixed size offers no maximise button.
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);

    // Centred on the part of the screen that panels leave free.
    if (const QScreen *primary = QGuiApplication::primaryScreen())
        setGeometry(QStyle::alignedRect(
            Qt::LeftToRight, Qt::AlignCenter, size(), primary->availableGeometry()));

    connect(d->cmdPlay, &QPushButton::clicked, this,
        [this] { commands::runExampleCommand(d->host, d->screen, d->folder); });
    connect(d->cmdLoad, &QPushButton::clicked, this,
        [this] { commands::runOpenFileCommand(d->host, d->screen, d->dlgGif); });
}

FrmMain::~FrmMain() = default;

QPushButton *FrmMain::cmdPlay() const
{
    return d->cmdPlay;
}

QPushButton *FrmMain::cmdLoad() const
{
    return d->cmdLoad;
}

Quorvel *FrmMain::quorvel1() const
{
    return d->quorvel1;
}

DlgGif *FrmMain::dlgGif() const
{
    return &d->dlgGif;
}
