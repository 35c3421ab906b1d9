// SPDX-License-Identifier: MIT
// A grid of animations in Qt Quick: a GridView whose delegates play GIFs
// from the program's resources with different settings and, given a URL,
// one fetched over the network and shown while it arrives. The items are
// QuorvelImage, from the QML module Quorvel.
//   qmlgrid [--frames N] [URL]
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QUrl>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    // --frames N: quits once the first tile has shown N frames (status 0),
    // on a tile that cannot be shown or after 10 seconds (status 1).
    QStringList args = app.arguments().mid(1);
    int wanted = 0;
    if (args.size() >= 2 && args[0] == QLatin1String("--frames")) {
        wanted = args[1].toInt();
        args = args.mid(2);
    }
    const QUrl remote = args.isEmpty() ? QUrl() : QUrl::fromUserInput(args[0]);

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral(QUORVEL_QML_IMPORT_PATH));
    engine.setInitialProperties(
        {{QStringLiteral("remoteSource"), remote}, {QStringLiteral("framesWanted"), wanted}});
    engine.load(QUrl(QStringLiteral("qrc:/main.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    return app.exec();
}
