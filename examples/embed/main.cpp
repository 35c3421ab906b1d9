// SPDX-License-Identifier: MIT
// A Quorvel view playing a GIF from the program's resources, with a pause
// button and a frame slider.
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

    // --frames N: quits once N frames have been shown (status 0), or after
    // 10 seconds without them (status 1).
    const QStringList args = app.arguments();
    const int wanted
        = args.size() == 3 && args[1] == QLatin1String("--frames") ? args[2].toInt() : 0;
    int shown = 0;
    if (wanted > 0) {
        QObject::connect(view, &Quorvel::frameChanged, &app, [&] {
            if (++shown == wanted)
                QCoreApplication::exit(0);
        });
        QTimer::singleShot(10000, &app, [] { QCoreApplication::exit(1); });
    }
    window.show();
    view->Play();
    return app.exec();
}
