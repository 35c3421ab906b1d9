// SPDX-License-Identifier: MIT
// The view's room in a layout against a QLabel showing the same movie, run
// at QT_SCALE_FACTOR 1, 1.5 and 2 (one ctest entry each).
#include <quorvel/quorvel.h>
#include <quorvel/quorvelmovie.h>

#include <QLabel>
#include <QMovie>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

namespace {

QString fixture(const char *name)
{
    return QStringLiteral(QUORVEL_PLAYER_FIXTURES "/") + QString::fromLatin1(name);
}

// A window of the given size holding, top to bottom, the widget shown, a
// button and a text editor that takes what room is left.
struct Window {
    QWidget top;
    QVBoxLayout *layout = new QVBoxLayout(&top);

    Window(QWidget *shown, QSize size)
    {
        layout->addWidget(shown);
        layout->addWidget(new QPushButton(QStringLiteral("OK")));
        layout->addWidget(new QTextEdit);
        top.resize(size);
    }
    bool show()
    {
        top.show();
        return QTest::qWaitForWindowExposed(&top);
    }
};

} // namespace

class TestQuorvelLayout : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void likeALabel_data();
    void likeALabel();
    void contentsInsideTheFrame();
    void minimumIsOnlyAHint();
    void devicePixelsKeepTheirRoom();
};

void TestQuorvelLayout::likeALabel_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QSize>("window");
    QTest::addColumn<QString>("styleSheet");
    QTest::addColumn<int>("frameStyle");
    QTest::addColumn<int>("margin");
    QTest::addColumn<bool>("scaledContents");

    const QString small = fixture("coverage-41x27.gif");
    const QString large = fixture("disposals-large.gif");
    QTest::newRow("plain") << small << QSize(300, 250) << QString() << 0 << 0 << false;
    QTest::newRow("larger than the window")
        << large << QSize(300, 250) << QString() << 0 << 0 << false;
    QTest::newRow("frame style") << small << QSize(300, 250) << QString()
                                 << int(QFrame::Box | QFrame::Plain) << 0 << false;
    QTest::newRow("contents margins") << small << QSize(300, 250) << QString() << 0 << 7 << false;
    QTest::newRow("style-sheet border")
        << small << QSize(300, 250) << QStringLiteral("border: 5px solid red; background: yellow")
        << 0 << 0 << false;
    QTest::newRow("scaled contents") << small << QSize(300, 250) << QString() << 0 << 0 << true;
}

// In logical pixels (QLabel's size) the view gets the room a QLabel with a
// QMovie of the same file gets, with the same frames, margins and borders.
void TestQuorvelLayout::likeALabel()
{
    QFETCH(QString, file);
    QFETCH(QSize, window);
    QFETCH(QString, styleSheet);
    QFETCH(int, frameStyle);
    QFETCH(int, margin);
    QFETCH(bool, scaledContents);

    auto *label = new QLabel;
    QMovie qmovie(file);
    label->setMovie(&qmovie);
    qmovie.start();
    auto *view = new Quorvel;
    QVERIFY(view->LoadFile(file));
    view->setSizeMode(Quorvel::LogicalPixels);
    view->Play();
    for (QFrame *each : {static_cast<QFrame *>(label), static_cast<QFrame *>(view)}) {
        each->setStyleSheet(styleSheet);
        each->setFrameStyle(frameStyle);
        each->setContentsMargins(margin, margin, margin, margin);
    }
    label->setScaledContents(scaledContents);
    view->setScaledContents(scaledContents);
    Window withLabel(label, window), withView(view, window);
    QVERIFY(withLabel.show());
    QVERIFY(withView.show());
    QTRY_COMPARE(view->geometry(), label->geometry());
    QCOMPARE(view->contentsRect(), label->contentsRect());
    QCOMPARE(view->sizeHint(), label->sizeHint());
    QCOMPARE(view->minimumSizeHint(), label->minimumSizeHint());
    QCOMPARE(withView.top.size(), withLabel.top.size());
}

// The animation is drawn inside the frame and margins, never over them.
void TestQuorvelLayout::contentsInsideTheFrame()
{
    QWidget top;
    auto *view = new Quorvel(&top);
    QVERIFY(view->LoadFile(fixture("coverage-41x27.gif")));
    view->setFrameStyle(QFrame::Box | QFrame::Plain);
    view->setLineWidth(3);
    view->setGeometry(0, 0, 80, 60);
    top.resize(100, 80);
    top.show();
    QVERIFY(QTest::qWaitForWindowExposed(&top));
    QCOMPARE(view->contentsRect().topLeft(), QPoint(3, 3));
    const QImage shown = view->grab().toImage();
    const qreal ratio = shown.devicePixelRatio();
    const QImage canvas = view->currentImage();
    const QPoint first(int(std::ceil(3 * ratio)), int(std::ceil(3 * ratio)));
    QCOMPARE(shown.pixelColor(first).name(QColor::HexArgb),
        canvas.pixelColor(0, 0).name(QColor::HexArgb));
    QCOMPARE(shown.pixelColor(0, 0), view->palette().color(QPalette::WindowText));
}

// A host's setGeometry gives the view any size, 0 wide included: the
// minimum size hint is only a hint.
void TestQuorvelLayout::minimumIsOnlyAHint()
{
    QWidget top;
    auto *view = new Quorvel(&top);
    QVERIFY(view->LoadFile(fixture("disposals-large.gif")));
    QVERIFY(!view->minimumSizeHint().isEmpty());
    for (const QRect &rect : {QRect(8, 48, 25, 25), QRect(8, 48, 0, 25), QRect(0, 0, 1, 1)}) {
        view->setGeometry(rect);
        QCOMPARE(view->geometry(), rect);
    }
    QCOMPARE(view->minimumSize(), QSize(0, 0));
}

// By default (1:1 in device pixels) a layout squeezed by its neighbours
// still leaves the view the animation's size, at every scale factor.
void TestQuorvelLayout::devicePixelsKeepTheirRoom()
{
    auto *view = new Quorvel;
    QVERIFY(view->LoadFile(fixture("coverage-41x27.gif")));
    Window window(view, QSize(300, 40));
    QVERIFY(window.show());
    const qreal ratio = view->devicePixelRatioF();
    QTRY_VERIFY(view->height() > 0);
    QCOMPARE(view->height(), int(std::ceil(27 / ratio - 1e-9)));
    QVERIFY(view->height() * ratio >= 27);
    QVERIFY2(window.top.height() < window.top.sizeHint().height(), "the layout is squeezed");
}

QTEST_MAIN(TestQuorvelLayout)
#include "tst_quorvellayout.moc"
