// SPDX-License-Identifier: MIT
// Says which plugin QImageReader used for a GIF: "Quorvel" when ours read
// it (its Decoder text), "Qt" otherwise. The choice is made once per
// process, so tst_pluginchoice runs this once per set-up.
//   quorvel-pluginprobe plain FILE
//   quorvel-pluginprobe add-before FILE PLUGINS   addLibraryPath(PLUGINS), then read
//   quorvel-pluginprobe add-after FILE PLUGINS    read, addLibraryPath(PLUGINS), read again

#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QTextStream>

namespace {

QString decoderOf(const QString &file)
{
    QImageReader reader(file);
    const QImage image = reader.read();
    if (image.isNull())
        return QStringLiteral("error: ") + reader.errorString();
    const QString ours = image.text(QStringLiteral("Decoder"));
    return ours.isEmpty() ? QStringLiteral("Qt") : ours;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTextStream out(stdout);
    if (args.size() < 3) {
        QTextStream(stderr)
            << "usage: quorvel-pluginprobe plain|add-before|add-after FILE [PLUGINS]\n";
        return 2;
    }
    const QString mode = args[1];
    const QString file = args[2];
    const QString plugins = args.value(3);
    if (mode == QLatin1String("add-before"))
        QCoreApplication::addLibraryPath(plugins);
    if (mode == QLatin1String("add-after")) {
        decoderOf(file);
        QCoreApplication::addLibraryPath(plugins);
    }
    out << decoderOf(file) << '\n';
    return 0;
}
