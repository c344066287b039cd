#include "record_command.h"

#include <QAction>
#include <QDateTime>
#include <QFileInfo>
#include <QLocale>

namespace sdx {
namespace {

ChannelNames namesOf(const PanelSettings &panel)
{
    ChannelNames names;
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        names.outgoing[i] = panel.txtLabel[i];
        names.incoming[i] = panel.txtLabel[kSlotCount + i];
    }
    return names;
}

} // namespace

RecordCommand::RecordCommand(CommandHost &host, ReceivedStream &received, SentFrames &sent,
                             QObject *parent)
    : QObject(parent), host_(host), received_(received), sent_(sent),
      action_(new QAction(QStringLiteral("&Record to CSV..."), this))
{
    action_->setObjectName(QStringLiteral("mnuViewRecord"));
    action_->setCheckable(true);
    action_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    action_->setStatusTip(
        QStringLiteral("Record every frame received and sent to a CSV file; again to stop."));
    statusTimer_.setInterval(kStatusIntervalMs);
    connect(action_, &QAction::triggered, this, &RecordCommand::toggle);
    connect(&recorder_, &CsvRecorder::failed, this, &RecordCommand::fail);
    connect(&statusTimer_, &QTimer::timeout, this, &RecordCommand::showState);
}

RecordCommand::~RecordCommand()
{
    shutDown();
}

QString RecordCommand::statusText() const
{
    if (!recording())
        return QString();
    const QLocale locale;
    const std::uint64_t rows = recorder_.rows();
    return QStringLiteral("Recording to %1: %2 %3, %4")
        .arg(QFileInfo(recorder_.outputName()).fileName(), locale.toString(qulonglong(rows)),
             rows == 1 ? QStringLiteral("row") : QStringLiteral("rows"),
             locale.formattedDataSize(qint64(recorder_.bytes()), 1, QLocale::DataSizeSIFormat));
}

void RecordCommand::lineLost()
{
    if (!recording())
        return;
    recorder_.lineLost();
    lineLost_ = true;
}

void RecordCommand::portStateChanged(bool open)
{
    if (!open || !lineLost_ || !recording())
        return;
    recorder_.lineBack();
    lineLost_ = false;
}

void RecordCommand::shutDown()
{
    if (!recording())
        return;
    received_.removeListener(&recorder_);
    sent_.removeListener(&recorder_);
    statusTimer_.stop();
    recorder_.stop();
}

// A checkable command: it is checked already when it starts a recording, and unchecked when it
// ends one.
void RecordCommand::toggle(bool start)
{
    if (start && !recording())
        this->start();
    else if (!start && recording())
        stop();
    showState();
}

// The file is chosen before the recorder listens: while the dialog waits, frames keep arriving
// and only go to the displays.
void RecordCommand::start()
{
    const std::optional<QString> chosen = chooseFile();
    if (!chosen)
        return;
    const QString path = QFileInfo(*chosen).absoluteFilePath();
    Result<RecordOutput> output = RecordOutput::create(path);
    Status started = output ? recorder_.start(std::move(output.value()), namesOf(host_.panel()))
                            : output.status();
    if (!started) {
        showState();
        host_.prompts().message(QStringLiteral("Error: Cannot record to this file."),
                                started.reason());
        return;
    }
    lastFile_ = path;
    lineLost_ = false;
    received_.addListener(&recorder_);
    sent_.addListener(&recorder_);
    statusTimer_.start();
}

void RecordCommand::stop()
{
    received_.removeListener(&recorder_);
    sent_.removeListener(&recorder_);
    statusTimer_.stop();
    if (Status stopped = recorder_.stop(); !stopped) {
        showState();
        host_.prompts().message(QStringLiteral("Error: The recording has stopped."),
                                stopped.reason());
    }
}

std::optional<QString> RecordCommand::chooseFile()
{
    FileRequest request;
    request.mode = FileRequest::Mode::Save;
    request.title = QStringLiteral("Record to CSV");
    request.initialPath = lastFile_.isEmpty() ? host_.lastPath() : lastFile_;
    request.fileName
        = QStringLiteral("sdx-%1.csv")
              .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss")));
    request.defaultSuffix = QStringLiteral("csv");
    request.filters = QStringList{QStringLiteral("CSV Files (*.csv)"), QStringLiteral("All (*)")};
    request.confirmOverwrite = true;
    return host_.prompts().file(request);
}

// The recorder has ended the recording already, keeping the rows that reached the file. The
// message waits for the serial control's notification to return, as a modal box must not run its
// event loop inside it.
void RecordCommand::fail(const QString &reason)
{
    received_.removeListener(&recorder_);
    sent_.removeListener(&recorder_);
    statusTimer_.stop();
    showState();
    QMetaObject::invokeMethod(
        this,
        [this, reason] {
            host_.prompts().message(QStringLiteral("Error: The recording has stopped."), reason);
        },
        Qt::QueuedConnection);
}

void RecordCommand::showState()
{
    action_->setChecked(recording());
    Q_EMIT statusChanged(statusText());
}

} // namespace sdx
