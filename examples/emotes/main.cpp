// SPDX-License-Identifier: MIT
// Chat messages in a list view, each with an emote painted by the delegate
// from one movie that every row shares: the GIF is decoded once, every copy
// shows the same frame, and the movie stops while no row asks for it.
#include <quorvel/quorvelmovie.h>

#include <QApplication>
#include <QListView>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTimer>

#include <memory>

namespace {

constexpr int kEmoteSide = 32;

class EmoteDelegate : public QStyledItemDelegate {
public:
    explicit EmoteDelegate(std::shared_ptr<QuorvelMovie> emote)
        : emote_(std::move(emote))
    {
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
        const QModelIndex &index) const override
    {
        QStyleOptionViewItem text = option;
        text.rect.setLeft(option.rect.left() + kEmoteSide + 8);
        QStyledItemDelegate::paint(painter, text, index);
        const QRect place(option.rect.topLeft() + QPoint(4, 2), QSize(kEmoteSide, kEmoteSide));
        painter->drawPixmap(place, emote_->currentPixmap());
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QSize text = QStyledItemDelegate::sizeHint(option, index);
        return {text.width() + kEmoteSide + 8, std::max(text.height(), kEmoteSide + 4)};
    }

private:
    std::shared_ptr<QuorvelMovie> emote_;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    std::shared_ptr<QuorvelMovie> emote = QuorvelMovie::shared(QStringLiteral(":/animation.gif"));
    if (emote->lastError() != QuorvelMovie::LoadError::None)
        return 1;
    emote->setScaledSize(QSize(kEmoteSide, kEmoteSide));

    QStandardItemModel messages;
    for (int i = 1; i <= 200; ++i)
        messages.appendRow(new QStandardItem(QObject::tr("Message %1").arg(i)));
    QListView list;
    EmoteDelegate delegate(emote);
    list.setModel(&messages);
    list.setItemDelegate(&delegate);
    list.setUniformItemSizes(true);
    list.resize(320, 400);
    // A new frame repaints the rows in view; rows out of view cost nothing.
    QObject::connect(emote.get(), &QuorvelMovie::frameChanged, list.viewport(),
        [&list] { list.viewport()->update(); });

    // --frames N: quits once N frames have been shown (status 0), or after
    // 10 seconds without them (status 1).
    const QStringList args = app.arguments();
    const int wanted
        = args.size() == 3 && args[1] == QLatin1String("--frames") ? args[2].toInt() : 0;
    int shown = 0;
    if (wanted > 0) {
        QObject::connect(emote.get(), &QuorvelMovie::frameChanged, &app, [&] {
            if (++shown == wanted)
                QCoreApplication::exit(0);
        });
        QTimer::singleShot(10000, &app, [] { QCoreApplication::exit(1); });
    }
    list.show();
    return app.exec();
}
