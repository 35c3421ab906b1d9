// A Quorvel view playing a GIF from the program's resources, with a pause
// button and a frame slider. `embed --frames N` quits by itself once N frames
// have been shown (exit status 0), or with status 1 if they are not shown
// within 10 seconds.
#include <quorvel/quorvel.h>

#include <QApplication>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    auto *view = new Quorvel;
    auto *pause = new QPushButton(QObject::tr("Pause"));
    auto *slider = new QSlider(Qt::Horizontal);
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(view);
    layout->addWidget(pause);
    layout->addWidget(slider);

    if (!view->LoadFile(QStringLiteral(":/animation.gif")))
        return 1;
    slider->setRange(0, view->frameCount() - 1);
    pause->setCheckable(true);
    QObject::connect(pause, &QPushButton::toggled, view, &Quorvel::setPaused);
    QObject::connect(slider, &QSlider::sliderMoved, view, &Quorvel::jumpToFrame);
    QObject::connect(view, &Quorvel::frameChanged, slider, &QSlider::setValue);

    const QStringList args = app.arguments();
    if (const qsizetype at = args.indexOf(QStringLiteral("--frames"));
        at > 0 && at + 1 < args.size()) {
        QObject::connect(view, &Quorvel::frameChanged, &app,
            [wanted = args[at + 1].toInt(), shown = 0]() mutable {
                if (++shown == wanted)
                    QCoreApplication::exit(0);
            });
        QTimer::singleShot(10000, &app, [] { QCoreApplication::exit(1); });
    }
    window.show();
    view->Play();
    return app.exec();
}
