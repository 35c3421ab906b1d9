#include "dlggif.h"

#include "filefilter.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

DlgGif::DlgGif(QWidget *parent)
    : dialog_(new QFileDialog(parent))
{
    dialog_->setObjectName(QStringLiteral("dlgGif"));
    dialog_->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog_->setAcceptMode(QFileDialog::AcceptOpen);
    dialog_->setFileMode(QFileDialog::ExistingFile);
    dialog_->setModal(true);
}

// Qt's dialog lists files by the patterns in the parentheses at the end of
// each entry's text. "Animated GIF Files(*.gif)" already ends in its own
// pattern, so it is shown unchanged and lists "*.gif" (".GIF" too: the
// dialog's name filters ignore case); a description that does not name its
// patterns gets them appended, so that the list still follows the pattern.
QString DlgGif::qtNameFilter(const QString &description, const QString &pattern)
{
    const QString patterns = pattern.split(u';', Qt::SkipEmptyParts).join(u' ');
    const QString tail = QLatin1Char('(') + patterns + QLatin1Char(')');
    if (description.trimmed().endsWith(tail))
        return description;
    return description + QLatin1Char(' ') + tail;
}

bool DlgGif::setFilter(const QString &filter)
{
    const QList<commands::FileFilterEntry> entries = commands::parseFileFilter(filter);
    if (entries.isEmpty())
        return false;
    QStringList names;
    for (const commands::FileFilterEntry &entry : entries)
        names << qtNameFilter(entry.description, entry.pattern);
    dialog_->setNameFilters(names);
    return true;
}

bool DlgGif::showOpen()
{
    // After a cancel the dialog still returns the earlier pick from
    // selectedFiles(), so only an accepted dialog gives a name.
    const bool accepted = dialog_->exec() == QDialog::Accepted;
    // Accepting with Return while the file name's completion list is open
    // leaves that list on screen after the dialog has closed.
    for (QCompleter *completer : dialog_->findChildren<QCompleter *>()) {
        if (completer->popup())
            completer->popup()->hide();
    }
    const QStringList files = accepted ? dialog_->selectedFiles() : QStringList();
    fileName_ = files.isEmpty() ? QString() : files.first();
    // A name typed with its folder moves the dialog there too, so the next
    // click starts where the last file was found.
    if (!fileName_.isEmpty())
        dialog_->setDirectory(QFileInfo(fileName_).absolutePath());
    return true;
}

std::optional<QString> DlgGif::fileName() const
{
    return fileName_;
}
