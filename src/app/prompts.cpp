#include "prompts.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QInputDialog>
#include <QMessageBox>

namespace sdx {

namespace {

// A window manager draws the title in a font of its own, often bold, beside the window menu and
// the close button; the box's own allowance for it (the title in the box's font, and 50 pixels)
// leaves the program's title cut on a desktop. The box takes the width of its layout, so a spacer
// across the layout's bottom widens it.
void makeRoomForTitle(QMessageBox &box)
{
    QFont font = box.font();
    font.setBold(true);
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(box.windowTitle()) + 8 * metrics.height();
    if (auto *grid = qobject_cast<QGridLayout *>(box.layout()))
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
}

// Once a dialog has closed, a window manager may give the focus to any window of the program, the
// locked main window included; the keys belong to the window the dialog came from.
void giveBackTo(const QPointer<QWidget> &parent)
{
    if (parent && parent->isVisible()) {
        parent->raise();
        parent->activateWindow();
    }
}

} // namespace

QString FileRequest::folder() const
{
    if (initialPath.isEmpty())
        return QString();
    const QFileInfo initial(initialPath);
    return initial.isDir() ? initialPath : initial.absolutePath();
}

DialogPrompts::DialogPrompts(QString programTitle) : title_(std::move(programTitle)) {}

QWidget *WindowInFront(QWidget *owner)
{
    if (!owner || owner->isEnabled())
        return owner;
    for (QDialog *dialog : owner->findChildren<QDialog *>(Qt::FindDirectChildrenOnly)) {
        if (dialog->isVisible() && dialog->isEnabled())
            return dialog;
    }
    return owner;
}

// Each dialog is made on the heap as a child of the window in front: should that window go while
// the dialog waits (the run's dialog closed, the program told to end), the dialog goes with it and
// the wait ends, rather than a window deleting a dialog that lives on the stack.
void DialogPrompts::message(const QString &text, const QString &detail)
{
    const QPointer<QWidget> parent = WindowInFront(owner_);
    const QPointer<QMessageBox> box
        = new QMessageBox(QMessageBox::NoIcon, title_, text, QMessageBox::Ok, parent);
    // The informative text, unlike the detailed text, adds no second button.
    if (!detail.isEmpty())
        box->setInformativeText(detail);
    makeRoomForTitle(*box);
    box->exec();
    delete box.data();
    giveBackTo(parent);
}

std::optional<QString> DialogPrompts::input(const QString &prompt, const QString &title,
                                            const QString &defaultText)
{
    bool ok = false;
    const QPointer<QWidget> parent = WindowInFront(owner_);
    const QString answer
        = QInputDialog::getText(parent, title, prompt, QLineEdit::Normal, defaultText, &ok);
    giveBackTo(parent);
    if (!ok)
        return std::nullopt;
    return answer;
}

std::optional<QString> DialogPrompts::file(const FileRequest &request)
{
    const QPointer<QWidget> parent = WindowInFront(owner_);
    const QPointer<QFileDialog> dialog = new QFileDialog(parent, request.title);
    const bool save = request.mode == FileRequest::Mode::Save;
    dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog->setFileMode(save || !request.mustExist ? QFileDialog::AnyFile
                                                   : QFileDialog::ExistingFile);
    if (!request.confirmOverwrite)
        dialog->setOption(QFileDialog::DontConfirmOverwrite);
    dialog->setDefaultSuffix(request.defaultSuffix);
    if (!request.filters.isEmpty())
        dialog->setNameFilters(request.filters);

    if (const QString folder = request.folder(); !folder.isEmpty())
        dialog->setDirectory(folder);
    if (!request.fileName.isEmpty())
        dialog->selectFile(request.fileName);
    const bool accepted = dialog->exec() == QDialog::Accepted;
    const QStringList chosen = dialog ? dialog->selectedFiles() : QStringList();
    delete dialog.data();
    giveBackTo(parent);
    if (!accepted || chosen.isEmpty())
        return std::nullopt;
    return chosen.constFirst();
}

} // namespace sdx
