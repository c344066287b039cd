/*
 * Lets the user choose a sequence file, checks it, and sends its frames on the open port while a
 * window shows the progress. choose() checks the file and shows the window ready; its Run button
 * calls start(), which checks the file again, starts a recording if asked, starts the run and
 * holds the line's other sending. While the run is active, a timer and the run's own signals
 * refresh the display through showBar(). Every end reported by the run arrives in ended(), which
 * releases the line and closes a recording that start() opened. The line's listener calls pass a
 * loss, a return or a closing port on to the run.
 */
#include "sequence_command.h"

#include "prompts.h"
#include "sequence_window.h"
#include "window_host.h"

#include <QAction>
#include <QFileInfo>
#include <QMenu>
#include <QScreen>

namespace sdx {

namespace {

QString summaryText(const SequenceSummary &summary)
{
    QString text = QStringLiteral("%1 steps, %2 frames, %3")
                       .arg(summary.steps)
                       .arg(summary.frames)
                       .arg(DurationText(summary.total));
    // The total covers all passes and the length a single one, so the passes are mentioned only
    // from two on.
    if (summary.layout.repeat > 1)
        text += QStringLiteral(" (%1 passes of %2)")
                    .arg(summary.layout.repeat)
                    .arg(DurationText(summary.length));
    if (summary.layout.recording)
        text += QStringLiteral("; the frames sent in a recording");
    return text;
}

} // namespace

// Prompts given by the caller are used by reference and must outlive this object; otherwise it
// makes dialogs of its own. ownPrompts_ has to be initialised before prompts_, which may be bound
// to what it points to.
SequenceCommand::SequenceCommand(WindowHost &host, Prompts *prompts)
    : host_(host), line_(host.line()),
      ownPrompts_(prompts ? nullptr
                          : std::make_unique<DialogPrompts>(host.mainWindow()->windowTitle())),
      prompts_(prompts ? *prompts : *ownPrompts_),
      action_(new QAction(QStringLiteral("Run &Sequence..."), this)),
      run_([this](QByteArrayView, const Frame &values, LineTime) {
          // The run's frames go out through sendHeld() because start() holds the line's sending
          // for as long as the run lasts. Only the values are used; the bytes and the time are
          // ignored.
          return line_.sendHeld(OutgoingFrame::of(values.values()));
      }),
      window_(std::make_unique<SequenceWindow>())
{
    if (ownPrompts_)
        ownPrompts_->setOwner(host.mainWindow());
    action_->setObjectName(QStringLiteral("mnuViewSequence"));
    action_->setStatusTip(QStringLiteral("Send the steps and ramps of a sequence file, each at its "
                                         "time."));
    host_.addViewCommand(action_, WindowHost::ViewGroup::Recordings);
    host_.shareViewCommands(window_.get());
    barTimer_.setInterval(kBarIntervalMs);
    connect(action_, &QAction::triggered, this, &SequenceCommand::choose);
    connect(&barTimer_, &QTimer::timeout, this, &SequenceCommand::showBar);
    // Steps and late frames refresh the display at once instead of waiting for the timer's next
    // tick.
    connect(&run_, &SequenceRun::stepChanged, this, &SequenceCommand::showBar);
    connect(&run_, &SequenceRun::frameLate, this, &SequenceCommand::showBar);
    connect(&run_, &SequenceRun::ended, this, &SequenceCommand::ended);
    connect(window_.get(), &SequenceWindow::runClicked, this, &SequenceCommand::start);
    connect(window_.get(), &SequenceWindow::stopClicked, &run_, &SequenceRun::stop);
    line_.addLineListener(this);
}

SequenceCommand::~SequenceCommand()
{
    // The run is stopped first, while the window and the line that ended() works with are still
    // there.
    shutDown();
    line_.removeLineListener(this);
}

void SequenceCommand::shutDown()
{
    run_.stop();
    window_->close();
}

// Record to CSV is the user's command in the View menu, started and ended as the user would.
QAction *SequenceCommand::recordCommand() const
{
    // Searches the window's own actions and those of every menu below it, by object name. The
    // result is null when there is no such command, and callers must allow for that.
    QWidget *window = host_.mainWindow();
    QList<QAction *> actions = window->actions();
    for (const QMenu *menu : window->findChildren<QMenu *>())
        actions += menu->actions();
    for (QAction *action : std::as_const(actions)) {
        if (action->objectName() == u"mnuViewRecord")
            return action;
    }
    return nullptr;
}

void SequenceCommand::choose()
{
    // While a run is active its window is brought to the front instead, so path_ and summary_
    // cannot change under it.
    if (run_.active()) {
        window_->show();
        window_->raise();
        window_->activateWindow();
        return;
    }
    FileRequest request;
    request.title = QStringLiteral("Run Sequence");
    request.initialPath = path_.isEmpty() ? host_.lastPath() : path_;
    request.filters = {QStringLiteral("Sequences (*.csv *.txt)"), QStringLiteral("All files (*)")};
    request.mustExist = true;
    const std::optional<QString> chosen = prompts_.file(request);
    if (!chosen)
        return;
    const Result<SequenceSummary> summary = CheckSequence(*chosen);
    if (!summary) {
        prompts_.message(QStringLiteral("The sequence cannot run."), summary.reason());
        return;
    }
    // Replaced only once the new file has passed the check, so a cancelled or refused choice
    // leaves the earlier one in place.
    path_ = *chosen;
    summary_ = *summary;
    const QAction *record = recordCommand();
    // The last argument is true when there is no recording to start: the command is missing, or a
    // recording is already on.
    window_->showReady(QFileInfo(path_).fileName(), summaryText(summary_),
                       !record || record->isChecked());
    // Placed only when it was hidden; a window the user has moved stays where it is.
    if (!window_->isVisible())
        placeWindow();
    window_->show();
    window_->raise();
    window_->activateWindow();
}

// Beside the main window, on its right where the screen has room, else below it; inside the
// screen either way.
void SequenceCommand::placeWindow()
{
    window_->adjustSize();
    window_->resize(window_->sizeHint());
    const QWidget *mainWindow = host_.mainWindow();
    const QRect main = mainWindow->frameGeometry();
    const QScreen *screen = mainWindow->screen();
    if (!screen)
        return;
    const QRect room = screen->availableGeometry();
    // Takes the larger of the frame's size and the size hint in each direction.
    const QSize size = window_->frameGeometry().size().expandedTo(window_->sizeHint());
    QPoint at(main.right() + 8, main.top());
    // With the screen's right edge at 1919 and a window 400 wide, a main window ending at 1200
    // gives 1208 + 400 = 1608, which fits. One ending at 1600 gives 2008, so the window goes
    // below.
    if (at.x() + size.width() > room.right())
        at = QPoint(main.left(), main.bottom() + 8);
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // forbids. A window wider than the screen's room then starts at its left edge.
    at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() - size.width())));
    at.setY(std::clamp(at.y(), room.top(), std::max(room.top(), room.bottom() - size.height())));
    window_->move(at);
}

void SequenceCommand::start()
{
    if (run_.active())
        return;
    if (!line_.portOpen()) {
        prompts_.message(QStringLiteral("Error: No port open!"),
                         QStringLiteral("A sequence is sent on the open port: connect first."));
        return;
    }
    // The file may have changed since it was chosen: it is checked again, whole.
    const Result<SequenceSummary> summary = CheckSequence(path_);
    if (!summary) {
        prompts_.message(QStringLiteral("The sequence cannot run."), summary.reason());
        return;
    }
    summary_ = *summary;
    startedRecording_ = false;
    if (QAction *record = recordCommand();
        record && window_->recordAlongside() && !record->isChecked()) {
        // If the command is still unchecked after being triggered, no recording began, and the
        // sequence is not started either. startedRecording_ is set only here, so ended() leaves
        // alone a recording the user had already started.
        record->trigger();
        if (!record->isChecked())
            return;
        startedRecording_ = true;
    }
    SequenceRun::Choices choices;
    choices.onLate
        = window_->stopOnLate() ? SequenceRun::OnLate::Stop : SequenceRun::OnLate::Continue;
    choices.onLost = window_->waitOnLost() ? SequenceRun::OnLost::Pause : SequenceRun::OnLost::Stop;
    if (Status started = run_.start(path_, summary_, choices, LineClock::now() + kLead); !started) {
        prompts_.message(QStringLiteral("The sequence cannot run."), started.reason());
        return;
    }
    // Held only after the run has started, so a refused start leaves the line free. ended()
    // releases it.
    line_.holdSending(SequenceRunningWords());
    barTimer_.start();
    showBar();
}

void SequenceCommand::showBar()
{
    // A late tick or signal after the end must not overwrite the outcome that ended() has shown.
    if (!run_.active())
        return;
    const SequenceSummary &summary = run_.summary();
    // Before the first step the run counts 0, which is shown as step 1; the pass is treated the
    // same way.
    QString step = QStringLiteral("Step %1 of %2")
                       .arg(std::max<std::uint64_t>(run_.step(), 1))
                       .arg(summary.steps);
    if (summary.layout.repeat > 1)
        step += QStringLiteral(", pass %1 of %2")
                    .arg(std::max<std::uint64_t>(run_.pass(), 1))
                    .arg(summary.layout.repeat);
    if (run_.state() == SequenceRun::State::Paused)
        step += QStringLiteral(" (paused: waiting for the line)");
    const double total = double(summary.total.count());
    // 30 s of 120 s give 25. A sequence with no duration counts as complete, which also avoids
    // dividing by zero.
    const int percent = total > 0 ? int(100.0 * double(run_.elapsed().count()) / total) : 100;
    QString late;
    if (run_.framesLate() + run_.framesRefused() > 0)
        late = QStringLiteral("Late frames: %1 (the latest by %2); not sent: %3")
                   .arg(run_.framesLate())
                   .arg(LatenessText(run_.latest()))
                   .arg(run_.framesRefused());
    window_->showRunning(step, QStringLiteral("Time left: %1").arg(DurationText(run_.timeLeft())),
                         percent, late);
}

void SequenceCommand::ended(const SequenceEnd &end)
{
    // Undoes what start() set up. The record command is a toggle, so it is triggered only while
    // still checked: if the user has already ended the recording, a trigger would begin a new one.
    barTimer_.stop();
    line_.releaseSending();
    // A recording started with the run lasts as long as the run.
    if (QAction *record = recordCommand(); startedRecording_ && record && record->isChecked())
        record->trigger();
    startedRecording_ = false;
    QString outcome;
    switch (end.how) {
    case SequenceEnd::How::Done:
        // showBar() does nothing once the run is inactive, so the full bar and the zero time left
        // are written here.
        window_->showRunning(QStringLiteral("Step %1 of %1").arg(run_.summary().steps),
                             QStringLiteral("Time left: %1").arg(DurationText({})), 100, {});
        outcome = QStringLiteral("Done: %1 frames sent.").arg(run_.framesSent());
        break;
    case SequenceEnd::How::Stopped:
        outcome = QStringLiteral("Stopped at step %1 of %2; %3 frames sent.")
                      .arg(run_.step())
                      .arg(run_.summary().steps)
                      .arg(run_.framesSent());
        break;
    case SequenceEnd::How::Failed:
        outcome = QStringLiteral("Stopped: %1").arg(end.reason);
        break;
    }
    if (run_.framesLate() + run_.framesRefused() > 0)
        outcome += QStringLiteral(" Late frames: %1 (the latest by %2); not sent: %3.")
                       .arg(run_.framesLate())
                       .arg(LatenessText(run_.latest()))
                       .arg(run_.framesRefused());
    window_->showEnded(outcome);
    // Queued so that the run's signal and this method return before a dialog can open. The reason
    // is copied because end is a reference that may not last until then, and the call is dropped
    // if this object is destroyed first.
    if (end.how == SequenceEnd::How::Failed)
        QMetaObject::invokeMethod(
            this,
            [this, reason = end.reason] {
                prompts_.message(QStringLiteral("The sequence stopped."), reason);
            },
            Qt::QueuedConnection);
}

void SequenceCommand::lineLost(LineTime)
{
    // The run hears of the loss first, as the check below reads the state it leaves the run in:
    // paused, if the user chose to wait.
    run_.lineLost();
    // Waiting makes sense only while the connection waits for the device to come back.
    if (run_.state() == SequenceRun::State::Paused
        && line_.connection().state() == PortConnection::State::Closed)
        run_.abort(QStringLiteral("The line was lost, and Reconnect automatically is off; the "
                                  "sequence stopped."));
}

void SequenceCommand::lineBack(LineTime)
{
    run_.lineBack();
}

// Ends the run even where the user chose to wait for a lost line.
void SequenceCommand::lineClosing()
{
    run_.abort(QStringLiteral("The port was closed; the sequence stopped."));
}

} // namespace sdx
