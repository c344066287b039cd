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
    const int width = metrics.horizontalAdvance(box.windowTitle()) + 6 * metrics.height();
    if (auto *grid = qobject_cast<QGridLayout *>(box.layout()))
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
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

QWidget *DialogPrompts::parentForDialogs() const
{
    if (!owner_ || owner_->isEnabled())
        return owner_;
    for (QDialog *dialog : owner_->findChildren<QDialog *>(Qt::FindDirectChildrenOnly)) {
        if (dialog->isVisible() && dialog->isEnabled())
            return dialog;
    }
    return owner_;
}

void DialogPrompts::message(const QString &text, const QString &detail)
{
    QMessageBox box(QMessageBox::NoIcon, title_, text, QMessageBox::Ok, parentForDialogs());
    // The informative text, unlike the detailed text, adds no second button.
    if (!detail.isEmpty())
        box.setInformativeText(detail);
    makeRoomForTitle(box);
    box.exec();
}

std::optional<QString> DialogPrompts::input(const QString &prompt, const QString &title,
                                            const QString &defaultText)
{
    bool ok = false;
    const QString answer = QInputDialog::getText(parentForDialogs(), title, prompt,
                                                 QLineEdit::Normal, defaultText, &ok);
    if (!ok)
        return std::nullopt;
    return answer;
}

std::optional<QString> DialogPrompts::file(const FileRequest &request)
{
    QFileDialog dialog(parentForDialogs(), request.title);
    const bool save = request.mode == FileRequest::Mode::Save;
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save || !request.mustExist ? QFileDialog::AnyFile
                                                  : QFileDialog::ExistingFile);
    if (!request.confirmOverwrite)
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setDefaultSuffix(request.defaultSuffix);
    if (!request.filters.isEmpty())
        dialog.setNameFilters(request.filters);

    if (const QString folder = request.folder(); !folder.isEmpty())
        dialog.setDirectory(folder);
    if (!request.fileName.isEmpty())
        dialog.selectFile(request.fileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

} // namespace sdx
