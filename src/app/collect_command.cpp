#include "collect_command.h"

#include "collect/collect_dialog.h"
#include "form1.h"

#include <QAction>
#include <QDateTime>
#include <QFileInfo>

namespace sdx {

CollectCommand::CollectCommand(Form1 &form) : QObject(&form), form_(form)
{
    connect(form_.mnuFileData(), &QAction::triggered, this, &CollectCommand::start);
    connect(&form_, &Form1::frameForCollection, this, &CollectCommand::record);
    connect(&form_, &Form1::shuttingDown, this, &CollectCommand::shutDown);
    connect(&run_, &CollectionRun::completed, this, &CollectCommand::complete);
    connect(&run_, &CollectionRun::failed, this, &CollectCommand::fail);
}

// The window has gone through shutDown() by now; whatever is left is only freed.
CollectCommand::~CollectCommand()
{
    delete dialog_.data();
}

// Every question is asked before the log is opened and DataCollect is set: while a modal dialog
// waits, frames keep arriving and must still go to the displays.
void CollectCommand::start()
{
    if (dialog_)
        return;
    if (!form_.comm().portOpen()) {
        form_.prompts().message(QStringLiteral("Please open a valid COM port."));
        return;
    }
    const std::optional<QString> path = chooseFile();
    if (!path)
        return;
    const std::optional<int> numSamples = askSampleCount();
    if (!numSamples)
        return;
    const QString fullPath = QFileInfo(*path).absoluteFilePath();
    if (Status started = run_.start(fullPath, *numSamples, QDateTime::currentDateTime());
        !started) {
        form_.prompts().message(QStringLiteral("Error: Cannot create the data log."),
                                started.reason());
        return;
    }
    showDialog(*numSamples);
    form_.DataCollect = true;
    form_.LastPath = fullPath;
}

// Every command builds its own file request, so that each dialog has its own title.
std::optional<QString> CollectCommand::chooseFile()
{
    FileRequest request;
    request.mode = FileRequest::Mode::Save;
    request.title = QStringLiteral("Please choose a filename for saving data");
    request.initialPath = form_.LastPath;
    request.fileName = QStringLiteral("Lab8data.txt");
    request.defaultSuffix = QStringLiteral("txt");
    request.filters = QStringList{QStringLiteral("Text Files (*.txt)"), QStringLiteral("All (*)")};
    request.confirmOverwrite = true;
    return form_.prompts().file(request);
}

// Cancel ends the command silently; an answer that is not a count from 1 to 32767 says so.
std::optional<int> CollectCommand::askSampleCount()
{
    const std::optional<QString> answer
        = form_.prompts().input(QStringLiteral("Please set the number of samples to collect."),
                                QStringLiteral("Collect Data"), QStringLiteral("50"));
    if (!answer)
        return std::nullopt;
    const Result<int> count = ReadSampleCount(*answer);
    if (!count) {
        form_.prompts().message(count.reason());
        return std::nullopt;
    }
    return count.value();
}

// Disabling the window disables its menu bar, and with it every shortcut of the File menu.
void CollectCommand::showDialog(int numSamples)
{
    form_.setEnabled(false);
    dialog_ = new CollectDialog(numSamples);
    connect(dialog_, &CollectDialog::cancelRequested, this, &CollectCommand::cancel);
    connect(dialog_, &CollectDialog::okRequested, this, &CollectCommand::ok);
    dialog_->show();
    dialog_->raise();
    dialog_->activateWindow();
}

// DataCollect is set only while the run records, and cleared whenever it stops, so every frame
// that arrives here is the run's.
void CollectCommand::record(const Frame &frame)
{
    if (run_.record(frame) && run_.recording() && dialog_)
        dialog_->showProgress(run_.sampleCount());
}

// Runs inside the frame's delivery: the frames after this one in the same chunk go to the
// displays, because the window reads DataCollect for each frame.
void CollectCommand::complete()
{
    form_.DataCollect = false;
    if (dialog_)
        dialog_->showDone(run_.sampleCount());
}

// The run is over and its file closed. This may run inside the serial port's notification, where
// a modal box must not wait, so the message follows once the notification has returned.
void CollectCommand::fail(const QString &reason)
{
    form_.DataCollect = false;
    closeDialog();
    giveWindowBack();
    QMetaObject::invokeMethod(
        this,
        [this, reason] {
            form_.prompts().message(QStringLiteral("Error: Cannot write the data log."), reason);
        },
        Qt::QueuedConnection);
}

void CollectCommand::cancel()
{
    form_.DataCollect = false;
    run_.cancel();
    giveWindowBack();
    closeDialog();
}

void CollectCommand::ok()
{
    run_.finish();
    giveWindowBack();
    closeDialog();
}

// The log is complete and closed before the port goes; the dialog goes with the window. No
// window is given back and no message shown any more, even if the last lines fail to reach the
// file.
void CollectCommand::shutDown()
{
    disconnect(&run_, &CollectionRun::failed, this, &CollectCommand::fail);
    form_.DataCollect = false;
    run_.cancel();
    run_.finish();
    delete dialog_.data();
}

void CollectCommand::giveWindowBack()
{
    form_.setEnabled(true);
    form_.show();
    form_.raise();
    form_.activateWindow();
}

// The dialog may be the sender of the request being handled, so it goes once that has returned.
void CollectCommand::closeDialog()
{
    if (!dialog_)
        return;
    dialog_->hide();
    dialog_->deleteLater();
    dialog_.clear();
}

} // namespace sdx
