// SPDX-License-Identifier: MIT
#include "quorveldesignerplugin.h"

#include <quorvel/quorvel.h>

#include <QIcon>

QuorvelDesignerPlugin::QuorvelDesignerPlugin(QObject *parent)
    : QObject(parent)
{
}

QString QuorvelDesignerPlugin::name() const
{
    return QStringLiteral("Quorvel");
}

QString QuorvelDesignerPlugin::group() const
{
    return QStringLiteral("Display Widgets");
}

QString QuorvelDesignerPlugin::toolTip() const
{
    return QStringLiteral("Plays a GIF animation");
}

QString QuorvelDesignerPlugin::whatsThis() const
{
    return QStringLiteral("A view that plays the GIF animation named by its fileName property.");
}

QString QuorvelDesignerPlugin::includeFile() const
{
    return QStringLiteral("quorvel/quorvel.h");
}

QIcon QuorvelDesignerPlugin::icon() const
{
    return {};
}

bool QuorvelDesignerPlugin::isContainer() const
{
    return false;
}

// A view made from a form (Designer's canvas and preview, QUiLoader) plays
// the file its fileName names as soon as the form sets it.
QWidget *QuorvelDesignerPlugin::createWidget(QWidget *parent)
{
    auto *view = new Quorvel(parent);
    QObject::connect(view, &Quorvel::fileNameChanged, view, &Quorvel::start);
    return view;
}

bool QuorvelDesignerPlugin::isInitialized() const
{
    return initialized_;
}

void QuorvelDesignerPlugin::initialize(QDesignerFormEditorInterface *)
{
    initialized_ = true;
}

// A view in a new form, and the include uic writes for it: <quorvel/quorvel.h>.
QString QuorvelDesignerPlugin::domXml() const
{
    return QStringLiteral(R"(<ui language="c++">
 <widget class="Quorvel" name="quorvel">
  <property name="geometry">
   <rect><x>0</x><y>0</y><width>160</width><height>120</height></rect>
  </property>
 </widget>
 <customwidgets>
  <customwidget>
   <class>Quorvel</class>
   <extends>QWidget</extends>
   <header location="global">quorvel/quorvel.h</header>
  </customwidget>
 </customwidgets>
</ui>
)");
}
