#include "prompts.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>

namespace sdx {

DialogPrompts::DialogPrompts(QString programTitle) : title_(std::move(programTitle)) {}

void DialogPrompts::message(const QString &text, const QString &detail)
{
    QMessageBox box(QMessageBox::NoIcon, title_, text, QMessageBox::Ok, owner_);
    // The informative text, unlike the detailed text, adds no second button.
    if (!detail.isEmpty())
        box.setInformativeText(detail);
    box.exec();
}

std::optional<QString> DialogPrompts::input(const QString &prompt, const QString &title,
                                            const QString &defaultText)
{
    bool ok = false;
    const QString answer
        = QInputDialog::getText(owner_, title, prompt, QLineEdit::Normal, defaultText, &ok);
    if (!ok)
        return std::nullopt;
    return answer;
}

std::optional<QString> DialogPrompts::file(const FileRequest &request)
{
    QFileDialog dialog(owner_, request.title);
    const bool save = request.mode == FileRequest::Mode::Save;
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save || !request.mustExist ? QFileDialog::AnyFile
                                                  : QFileDialog::ExistingFile);
    if (!request.confirmOverwrite)
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setDefaultSuffix(request.defaultSuffix);
    if (!request.filters.isEmpty())
        dialog.setNameFilters(request.filters);

    const QFileInfo initial(request.initialPath);
    const bool initialIsFile = !request.initialPath.isEmpty() && !initial.isDir();
    if (initialIsFile)
        dialog.setDirectory(initial.absolutePath());
    else if (!request.initialPath.isEmpty())
        dialog.setDirectory(request.initialPath);
    if (!request.fileName.isEmpty())
        dialog.selectFile(request.fileName);
    else if (initialIsFile)
        dialog.selectFile(initial.fileName());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

} // namespace sdx
