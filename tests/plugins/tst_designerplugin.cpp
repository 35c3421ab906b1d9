// SPDX-License-Identifier: MIT
// The Designer plugin as Designer and QUiLoader load it: its interface, and
// a form whose view plays the file its fileName names.

#include <quorvel/quorvel.h>

#include <QBuffer>
#include <QDir>
#include <QMetaProperty>
#include <QPluginLoader>
#include <QSignalSpy>
#include <QTest>
#include <QUiLoader>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>

#include <memory>

// Exercises the built Designer plugin in two ways: directly through QPluginLoader, comparing what
// its interface answers, and through QUiLoader, which builds a form from XML with a Quorvel view
// in it. In between, the widget's properties are looked up in its static meta-object, with no
// plugin involved. The tests share no state and can run alone. The plugin locations are
// compile-time macros, while the GIF for the form comes from QUORVEL_FIXTURES_DIR.
class TestDesignerPlugin : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void interface();
    void properties_data();
    void properties();
    void formPlays();
};

void TestDesignerPlugin::interface()
{
    QPluginLoader loader(QStringLiteral(QUORVEL_DESIGNER_PLUGIN));
    QVERIFY2(loader.load(), qPrintable(loader.errorString()));
    QCOMPARE(loader.metaData().value(QLatin1String("IID")).toString(),
        QLatin1String("org.qt-project.Qt.QDesignerCustomWidgetInterface"));
    auto *plugin = qobject_cast<QDesignerCustomWidgetInterface *>(loader.instance());
    QVERIFY(plugin);
    QCOMPARE(plugin->name(), QLatin1String("Quorvel"));
    QCOMPARE(plugin->includeFile(), QLatin1String("quorvel/quorvel.h"));
    QVERIFY(!plugin->isContainer());
    QVERIFY(!plugin->group().isEmpty());
    QVERIFY(!plugin->toolTip().isEmpty());
    const QString xml = plugin->domXml();
    QVERIFY2(xml.contains(QLatin1String("<widget class=\"Quorvel\"")), qPrintable(xml));
    QVERIFY2(xml.contains(QLatin1String("<header location=\"global\">quorvel/quorvel.h</header>")),
        qPrintable(xml));
    // The flag has to be checked on both sides of the call, so nothing may initialize the plugin
    // earlier in this test. The null stands where Designer passes its form editor.
    QVERIFY(!plugin->isInitialized());
    plugin->initialize(nullptr);
    QVERIFY(plugin->isInitialized());
    // Without a parent the widget belongs to the unique_ptr. qobject_cast goes by meta-object, so
    // a look-alike widget of another class fails here.
    const std::unique_ptr<QWidget> widget(plugin->createWidget(nullptr));
    QVERIFY(qobject_cast<Quorvel *>(widget.get()));
}

void TestDesignerPlugin::properties_data()
{
    QTest::addColumn<QString>("name");
    for (const char *name :
        {"fileName", "speed", "loopCount", "scaledSize", "alignment", "PreloadSwitch"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

// What Designer's property editor offers: writable, designable properties.
void TestDesignerPlugin::properties()
{
    QFETCH(QString, name);
    const QMetaObject &meta = Quorvel::staticMetaObject;
    // An unknown name gives -1, which must be caught before property(index) is used.
    const int index = meta.indexOfProperty(name.toLatin1().constData());
    QVERIFY2(index >= 0, qPrintable(name));
    QVERIFY(meta.property(index).isWritable());
    QVERIFY(meta.property(index).isDesignable());
}

void TestDesignerPlugin::formPlays()
{
    const QString gif
        = QDir(qEnvironmentVariable("QUORVEL_FIXTURES_DIR")).filePath("gif/gs-forever.gif");
    // The path is escaped because a character such as & in it would make the XML invalid.
    const QString ui = QStringLiteral(R"(<ui version="4.0">
 <class>Form</class>
 <widget class="QWidget" name="Form">
  <layout class="QVBoxLayout" name="layout">
   <item>
    <widget class="Quorvel" name="view">
     <property name="fileName"><string>%1</string></property>
     <property name="speed"><number>200</number></property>
    </widget>
   </item>
  </layout>
 </widget>
</ui>
)")
                           .arg(gif.toHtmlEscaped());
    QUiLoader loader;
    // Drops the default paths, so that only the directory under test can supply the widget.
    loader.clearPluginPaths();
    loader.addPluginPath(QStringLiteral(QUORVEL_PLUGIN_DIR "/designer"));
    QVERIFY2(loader.availableWidgets().contains(QLatin1String("Quorvel")),
        qPrintable(loader.availableWidgets().join(QLatin1Char(' '))));
    QBuffer buffer;
    buffer.setData(ui.toUtf8());
    const std::unique_ptr<QWidget> form(loader.load(&buffer));
    QVERIFY2(form, qPrintable(loader.errorString()));
    auto *view = form->findChild<Quorvel *>(QStringLiteral("view"));
    QVERIFY2(view, "the form holds a real Quorvel view, not a placeholder");
    QCOMPARE(view->fileName(), gif);
    QCOMPARE(view->speed(), 200);
    // A single-frame file would never change frame, and the wait below would time out.
    QVERIFY(view->frameCount() > 1);
    form->show();
    // Counts only frames shown from here on; wait() runs the event loop and returns at the first
    // one, or false after 5 s.
    QSignalSpy frames(view, &Quorvel::frameChanged);
    QVERIFY(frames.wait(5000));
    QVERIFY(view->isPlaying());
}

QTEST_MAIN(TestDesignerPlugin)
#include "tst_designerplugin.moc"
