/*
 * Carries a recording from the menu command to the closed file. start() opens the output, starts
 * the recorder and makes it a listener of both directions of the line; stop(), shutDown() and
 * fail() take it off again. The command itself listens to the line for as long as it lives, and
 * passes losses, returns and marks on only while recording. showState() sets the menu and the
 * status field from the recorder's actual state.
 */
#include "record_command.h"

#include "channel_names_model.h"
#include "prompts.h"
#include "status_bar.h"
#include "window_host.h"

#include <QAction>
#include <QDateTime>
#include <QFileInfo>
#include <QLocale>

namespace sdx {
namespace {

ChannelNames namesOf(const WindowHost &host)
{
    ChannelNames names;
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        names.outgoing[i] = host.outgoingNames().text(i);
        names.incoming[i] = host.incomingNames().text(i);
    }
    return names;
}

} // namespace

// ownPrompts_ has to stay declared before prompts_: members are initialized in that order, and the
// reference may bind to the object that ownPrompts_ holds.
RecordCommand::RecordCommand(WindowHost &host, Prompts *prompts)
    : host_(host), line_(host.line()),
      ownPrompts_(prompts ? nullptr
                          : std::make_unique<DialogPrompts>(host.mainWindow()->windowTitle())),
      prompts_(prompts ? *prompts : *ownPrompts_),
      action_(new QAction(QStringLiteral("&Record to CSV..."), this)),
      markAction_(new QAction(QStringLiteral("&Mark..."), this))
{
    if (ownPrompts_)
        ownPrompts_->setOwner(host.mainWindow());
    action_->setObjectName(QStringLiteral("mnuViewRecord"));
    action_->setCheckable(true);
    action_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    action_->setStatusTip(
        QStringLiteral("Record every frame received and sent to a CSV file; again to stop."));
    // triggered comes from the user's action and not from setChecked(), so showState() can correct
    // the check mark without calling toggle() again.
    connect(action_, &QAction::triggered, this, &RecordCommand::toggle);
    connect(&recorder_, &CsvRecorder::failed, this, &RecordCommand::fail);
    host.addViewCommand(action_, WindowHost::ViewGroup::Recordings);
    markAction_->setObjectName(QStringLiteral("mnuViewMark"));
    markAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    markAction_->setStatusTip(QStringLiteral("Write a mark with a short text into the recording."));
    markAction_->setEnabled(false);
    connect(markAction_, &QAction::triggered, this, &RecordCommand::mark);
    host.addViewCommand(markAction_, WindowHost::ViewGroup::Recordings);
    host.statusFields().addField(
        QStringLiteral("recording"), 0, StatusBar::Side::Right,
        [this] { return StatusField(statusText()); }, StatusBar::Asking::WhenWoken);
    line_.addLineListener(this);
}

RecordCommand::~RecordCommand()
{
    // Takes the recorder off both streams before the member is destroyed, so that the line keeps
    // no pointer to it. If the window has called this already, it returns at once.
    shutDown();
    line_.removeLineListener(this);
}

QString RecordCommand::statusText() const
{
    if (!recording())
        return QString();
    const QLocale locale;
    const std::uint64_t rows = recorder_.rows();
    // Sizes count in thousands, with one decimal: 1,500 bytes read as 1.5 kB.
    return QStringLiteral("Recording to %1: %2 %3, %4")
        .arg(QFileInfo(recorder_.outputName()).fileName(), locale.toString(qulonglong(rows)),
             rows == 1 ? QStringLiteral("row") : QStringLiteral("rows"),
             locale.formattedDataSize(qint64(recorder_.bytes()), 1, QLocale::DataSizeSIFormat));
}

void RecordCommand::lineLost(LineTime at)
{
    if (!recording())
        return;
    recorder_.lineLost(at);
    lineLost_ = true;
}

void RecordCommand::lineBack(LineTime at)
{
    // A back row needs a lost row in the same recording. start() clears the flag, so a line that
    // was lost before the recording began and returns during it writes nothing.
    if (!lineLost_ || !recording())
        return;
    recorder_.lineBack(at);
    lineLost_ = false;
}

void RecordCommand::lineMarked(const QString &text, LineTime at)
{
    if (!recording())
        return;
    // Counts marks from any source, as the count gives the next suggested text: after two marks
    // the box offers "Mark 3".
    ++marks_;
    recorder_.mark(text, at);
    host_.statusFields().wake();
}

void RecordCommand::shutDown()
{
    if (!recording())
        return;
    stopListening();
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
    // Also needed when nothing was started: after a cancelled dialog the action is still checked
    // from the click, and this unchecks it.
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
    // Both ways to fail, creating the file and starting the recorder, end up in one status. The
    // output is moved into the recorder, so it must not be used afterwards.
    Status started
        = output ? recorder_.start(std::move(output.value()), namesOf(host_)) : output.status();
    if (!started) {
        // Comes before the message, which may stay open for long while the menu would still show a
        // recording.
        showState();
        prompts_.message(QStringLiteral("Error: Cannot record to this file."), started.reason());
        return;
    }
    // Set only after success, so a failed attempt leaves the last good path as the next
    // suggestion.
    lastFile_ = path;
    lineLost_ = false;
    marks_ = 0;
    // Listening comes last: the recorder must be running before the first frame reaches it.
    line_.received().addListener(&recorder_);
    line_.sent().addListener(&recorder_);
}

void RecordCommand::stop()
{
    // No more frames may arrive while the recorder finishes its file.
    stopListening();
    if (Status stopped = recorder_.stop(); !stopped) {
        showState();
        prompts_.message(QStringLiteral("Error: The recording has stopped."), stopped.reason());
    }
}

void RecordCommand::stopListening()
{
    line_.received().removeListener(&recorder_);
    line_.sent().removeListener(&recorder_);
}

std::optional<QString> RecordCommand::chooseFile()
{
    FileRequest request;
    request.mode = FileRequest::Mode::Save;
    request.title = QStringLiteral("Record to CSV");
    // The first dialog starts from the host's last path, later ones from the previous recording.
    request.initialPath = lastFile_.isEmpty() ? host_.lastPath() : lastFile_;
    // The time goes from year to second, so that the suggested names sort by age and a later
    // recording gets a name of its own.
    request.fileName
        = QStringLiteral("sdx-%1.csv")
              .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss")));
    request.defaultSuffix = QStringLiteral("csv");
    request.filters = QStringList{QStringLiteral("CSV Files (*.csv)"), QStringLiteral("All (*)")};
    request.confirmOverwrite = true;
    return prompts_.file(request);
}

// The recorder has ended the recording already, keeping the rows that reached the file. The
// message waits for the serial control's notification to return, as a modal box must not run its
// event loop inside it.
void RecordCommand::fail(const QString &reason)
{
    stopListening();
    showState();
    // With this object as context, the queued call is dropped if the command is destroyed first.
    // The reason is captured by value, since the reference may be gone when the call runs.
    QMetaObject::invokeMethod(
        this,
        [this, reason] {
            prompts_.message(QStringLiteral("Error: The recording has stopped."), reason);
        },
        Qt::QueuedConnection);
}

void RecordCommand::showState()
{
    action_->setChecked(recording());
    markAction_->setEnabled(recording());
    host_.statusFields().wake();
}

void RecordCommand::mark()
{
    if (!recording())
        return;
    const std::optional<QString> text
        = prompts_.input(QStringLiteral("Text of the mark:"), QStringLiteral("Mark"),
                         QStringLiteral("Mark %1").arg(marks_ + 1));
    // The recording may have ended while the box was open (a full disk, the device's limit).
    if (!text || !recording())
        return;
    // Nothing is written here: the mark comes back from the line through lineMarked(), which
    // counts it and hands it to the recorder, as for marks from elsewhere.
    line_.mark(*text);
}

} // namespace sdx
