#include "collect_command.h"

#include "collect_dialog.h"
#include "command_host.h"

#include <QDateTime>
#include <QFileInfo>

namespace sdx {

CollectCommand::CollectCommand(CommandHost &host, QObject *parent) : QObject(parent), host_(host)
{
    connect(&run_, &CollectionRun::completed, this, &CollectCommand::complete);
    connect(&run_, &CollectionRun::failed, this, &CollectCommand::fail);
}

// The window has gone through shutDown() by now; whatever is left is only freed.
CollectCommand::~CollectCommand()
{
    delete dialog_.data();
}

// Every question is asked before the log is opened and the run records: while a modal dialog
// waits, frames keep arriving and must still go to the displays.
void CollectCommand::start()
{
    if (dialog_)
        return;
    if (!host_.portOpen()) {
        host_.prompts().message(QStringLiteral("Please open a valid COM port."));
        return;
    }
    const std::optional<QString> path = chooseFile();
    if (!path)
        return;
    const std::optional<int> numSamples = askSampleCount();
    if (!numSamples)
        return;
    // The device may have gone while the questions waited.
    if (!host_.portOpen()) {
        host_.prompts().message(QStringLiteral("Please open a valid COM port."));
        return;
    }
    const QString fullPath = QFileInfo(*path).absoluteFilePath();
    if (Status started = run_.start(fullPath, *numSamples, QDateTime::currentDateTime());
        !started) {
        host_.prompts().message(QStringLiteral("Error: Cannot create the data log."),
                                started.reason());
        return;
    }
    showDialog(*numSamples);
    setRecording(true);
    host_.rememberPath(fullPath);
}

// Every command builds its own file request, so that each dialog has its own title.
std::optional<QString> CollectCommand::chooseFile()
{
    FileRequest request;
    request.mode = FileRequest::Mode::Save;
    request.title = QStringLiteral("Please choose a filename for saving data");
    request.initialPath = host_.lastPath();
    request.fileName = QStringLiteral("Lab8data.txt");
    request.defaultSuffix = QStringLiteral("txt");
    request.filters = QStringList{QStringLiteral("Text Files (*.txt)"), QStringLiteral("All (*)")};
    request.confirmOverwrite = true;
    return host_.prompts().file(request);
}

// Cancel ends the command silently; an answer that is not a count from 1 to 32767 says so.
std::optional<int> CollectCommand::askSampleCount()
{
    const std::optional<QString> answer
        = host_.prompts().input(QStringLiteral("Please set the number of samples to collect."),
                                QStringLiteral("Collect Data"), QStringLiteral("50"));
    if (!answer)
        return std::nullopt;
    const Result<int> count = ReadSampleCount(*answer);
    if (!count) {
        host_.prompts().message(count.reason());
        return std::nullopt;
    }
    return count.value();
}

void CollectCommand::showDialog(int numSamples)
{
    host_.lockWindow(true);
    dialog_ = new CollectDialog(numSamples, host_.dialogOwner());
    connect(dialog_, &CollectDialog::cancelRequested, this, &CollectCommand::cancel);
    connect(dialog_, &CollectDialog::okRequested, this, &CollectCommand::ok);
    dialog_->show();
    dialog_->raise();
    dialog_->activateWindow();
}

// The run takes frames from the front of the batch for as long as it records: the frame that
// completes it (or that it failed to write) is its last, and the rest of the batch is not its.
std::size_t CollectCommand::claimFrames(const FrameBatch &batch)
{
    std::size_t taken = 0;
    while (taken < batch.frames.size() && run_.recording())
        run_.record(batch.frames[taken++]);
    if (taken > 0 && run_.recording() && dialog_)
        dialog_->showProgress(run_.sampleCount());
    return taken;
}

void CollectCommand::setRecording(bool recording)
{
    recording_ = recording;
}

void CollectCommand::complete()
{
    setRecording(false);
    if (dialog_)
        dialog_->showDone(run_.sampleCount());
}

// The run is over and its file closed. This may run inside the serial port's notification, where
// a modal box must not wait, so the message follows once the notification has returned.
void CollectCommand::fail(const QString &reason)
{
    setRecording(false);
    closeDialog();
    giveWindowBack();
    QMetaObject::invokeMethod(
        this,
        [this, reason] {
            host_.prompts().message(QStringLiteral("Error: Cannot write the data log."), reason);
        },
        Qt::QueuedConnection);
}

void CollectCommand::lineLost(LineTime)
{
    if (dialog_ && run_.recording())
        dialog_->showLost(run_.sampleCount());
}

void CollectCommand::cancel()
{
    setRecording(false);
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

void CollectCommand::shutDown()
{
    disconnect(&run_, &CollectionRun::failed, this, &CollectCommand::fail);
    setRecording(false);
    run_.cancel();
    run_.finish();
    delete dialog_.data();
}

void CollectCommand::giveWindowBack()
{
    host_.lockWindow(false);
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
