// SPDX-License-Identifier: MIT
// A one-file program built against the installed library with pkg-config, as
// a program of its own would be:
//   c++ -std=c++17 consumer.cpp $(pkg-config --cflags --libs quorvel)
// `consumer --frames N FILE.gif` plays the file and quits once N frames have
// been shown (exit status 0), or with status 1 if the file cannot be shown
// or the frames do not come within 10 seconds.
#include <quorvel/quorvel.h>
#include <quorvel/quorvelversion.h>

#include <QApplication>
#include <QTimer>

#include <cstdio>

static_assert(
    QUORVEL_VERSION >= QUORVEL_VERSION_CHECK(0, 1, 0), "built against Quorvel 0.1 or later");

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4 || args[1] != QLatin1String("--frames")) {
        std::fputs("usage: consumer --frames N FILE.gif\n", stderr);
        return 2;
    }
    const int wanted = args[2].toInt();
    Quorvel view;
    if (!view.LoadFile(args[3])) {
        std::fprintf(stderr, "consumer: cannot show %s: %s\n", qPrintable(args[3]),
            qPrintable(view.lastErrorString()));
        return 1;
    }
    view.resize(view.pixelWidth(), view.pixelHeight());

    int shown = 0;
    QObject::connect(&view, &Quorvel::frameChanged, &app, [&] {
        if (++shown == wanted)
            QCoreApplication::exit(0);
    });
    QTimer::singleShot(10000, &app, [&] {
        std::fprintf(stderr, "consumer: %d of %d frames shown in 10 s\n", shown, wanted);
        QCoreApplication::exit(1);
    });
    view.show();
    view.Play();
    const int status = app.exec();
    if (status == 0)
        std::printf("consumer: Quorvel %s showed %d frames\n", QUORVEL_VERSION_STR, shown);
    return status;
}
