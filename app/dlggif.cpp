// SPDX-License-Identifier: MIT
#include "dlggif.h"

#include "filefilter.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDateTime>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLocale>
#include <QMimeDatabase>
#include <QScreen>
#include <QScrollBar>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTreeView>

#include <algorithm>
#include <iterator>

namespace {

// The width that an item of the details view needs to show text whole, with
// a file's icon in the first column.
int itemWidth(const QTreeView *view, const QString &text, bool withIcon)
{
    QStyleOptionViewItem option;
    option.initFrom(view);
    option.text = text;
    option.features = QStyleOptionViewItem::HasDisplay;
    if (withIcon) {
        option.features |= QStyleOptionViewItem::HasDecoration;
        option.decorationSize = view->iconSize().isValid()
            ? view->iconSize()
            : QSize(1, 1) * view->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, view);
    }
    return view->style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), view).width();
}

// Qt's dialog gives its details view's name column room for about 26
// characters and cuts longer names in the middle; the size, type and date
// columns are as tight. This widens the columns to show a name of
// kWholeNameChars digits (wider than most letters) and a GIF's size, type and
// date whole, and the dialog to hold them, centred where it was.
void fitColumns(QFileDialog *dialog)
{
    auto *details = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
    if (!details)
        return;
    const QLocale locale = QLocale::system();
    const QString samples[] = {
        QString(DlgGif::kWholeNameChars, u'0'),
        locale.formattedDataSize(888'888'888),
        QMimeDatabase().mimeTypeForName(QStringLiteral("image/gif")).comment(),
        locale.toString(QDateTime(QDate(2000, 11, 28), QTime(20, 28, 28)), QLocale::ShortFormat),
    };
    QHeaderView *header = details->header();
    int columns = 0;
    for (int column = 0; column < header->count(); ++column) {
        if (header->isSectionHidden(column))
            continue;
        if (column < int(std::size(samples))) {
            const int needed = itemWidth(details, samples[column], column == 0);
            header->resizeSection(column, std::max(header->sectionSize(column), needed));
        }
        columns += header->sectionSize(column);
    }
    const int missing = columns + 2 * details->frameWidth()
        + details->verticalScrollBar()->sizeHint().width() - details->width();
    if (missing <= 0)
        return;
    QRect frame(dialog->pos(), dialog->size());
    frame.adjust(-missing / 2, 0, missing - missing / 2, 0);
    if (const QScreen *screen = dialog->screen()) {
        const QRect area = screen->availableGeometry();
        frame.setWidth(std::min(frame.width(), area.width()));
        frame.moveLeft(std::clamp(frame.left(), area.left(), area.right() + 1 - frame.width()));
    }
    dialog->resize(frame.size());
    dialog->move(frame.topLeft());
}

// Qt's file dialog, made wide enough for long names when it is first shown
// (its children are laid out then and it is not on screen yet). It is never
// resized again, so it keeps the size the user gives it.
class GifFileDialog final : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

protected:
    void showEvent(QShowEvent *event) override
    {
        if (!fitted_) {
            fitted_ = true;
            fitColumns(this);
        }
        QFileDialog::showEvent(event);
    }

private:
    bool fitted_ = false;
};

} // namespace

DlgGif::DlgGif(QWidget *parent)
    : dialog_(new GifFileDialog(parent))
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
