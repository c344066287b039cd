#pragma once

// View > Run Sequence...: a sequence file (sequence/sequence_file.h) sent on the window's line,
// each frame at its time, while the window stays in use for watching.
//
//   the command: file dialog --> the file checked whole --> the Sequence window: what it holds,
//                the choices, Run
//   Run: a recording started first when asked (Record to CSV's own dialog), which ends with the
//        run --> SequenceRun,
//        whose frames go out as Send's do and reach every listener of sent frames (the recorder,
//        the monitor) with the moment each was handed to the line
//   while it runs: Send refused with a message, so that two sources never mix on the wire; the
//                  bar shows the step and the time left; Stop ends it
//   the line lost: the run stops, or waits until reconnection opens the port again, as chosen;
//                  the port closed by the user, or the window going away: the run stops

#include "prompts.h"
#include "sequence/sequence_run.h"

#include <QObject>
#include <QTimer>

#include <memory>

class QAction;

namespace sdx {

class Form1;
class SequenceWindow;

class SequenceCommand : public QObject {
    Q_OBJECT

public:
    static constexpr int kBarIntervalMs = 250;
    // The first frame is due this long after Run, so that the window's own redraw after the click
    // does not make it late.
    static constexpr std::chrono::milliseconds kLead{100};

    SequenceCommand(Form1 &form, Prompts &prompts, QObject *parent = nullptr);
    ~SequenceCommand() override;

    QAction *action() const { return action_; }
    const SequenceRun &run() const { return run_; }
    // A window of its own, without a parent, so that it stays usable while a collection run has
    // the main window locked.
    SequenceWindow *window() const { return window_.get(); }

    void choose();
    void start();

private:
    void placeWindow();
    void showBar();
    void ended(const SequenceEnd &end);
    void connectionChanged();
    QString refusal() const;

    Form1 &form_;
    Prompts &prompts_;
    QAction *action_;
    SequenceRun run_;
    std::unique_ptr<SequenceWindow> window_;
    QString path_;
    SequenceSummary summary_;
    QTimer barTimer_;
    bool startedRecording_ = false;
};

} // namespace sdx
