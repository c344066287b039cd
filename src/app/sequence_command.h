#pragma once

// View > Run Sequence...: a sequence file (sequence/sequence_file.h) sent on the window's line,
// each frame at its time, while the window stays in use for watching.
//
//   the command: file dialog --> the file checked whole --> the Sequence window: what it holds,
//                the choices, Run
//   Run: a recording started first when asked (View > Record to CSV, its own dialog), which
//        ends with the run --> SequenceRun, whose frames go out on the line as Send's do and
//        reach every listener of sent frames (the recorder, the monitor) when handed to the port
//   while it runs: the line's sending is held, so Send (and anyone else) is refused with a
//                  message and two sources never mix on the wire; the bar shows the step and
//                  the time left; Stop ends it
//   the line: lineLost --> the run stops, or waits when chosen and the line reconnects;
//             lineBack --> a waiting run goes on; lineClosing (Disconnect) --> the run stops
//   the window going away: the run stops, its window closes

#include "line/line.h"
#include "sequence/sequence_run.h"
#include "window_feature.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>

class QAction;

namespace sdx {

class DialogPrompts;
class Prompts;
class SequenceWindow;
class WindowHost;

class SequenceCommand : public QObject, public WindowFeature, private LineListener {
    Q_OBJECT

public:
    static constexpr int kBarIntervalMs = 250;
    // The first frame is due this long after Run, so that the window's own redraw after the click
    // does not make it late.
    static constexpr std::chrono::milliseconds kLead{100};

    // prompts: the command's dialogs; without, it makes its own, owned by the main window.
    explicit SequenceCommand(WindowHost &host, Prompts *prompts = nullptr);
    ~SequenceCommand() override;

    QAction *action() const { return action_; }
    const SequenceRun &run() const { return run_; }
    // A window of its own, without a parent, so that it stays usable while a collection run has
    // the main window locked.
    SequenceWindow *window() const { return window_.get(); }

    void choose();
    void start();
    void shutDown() override;

private:
    void lineLost(LineTime at) override;
    void lineBack(LineTime at) override;
    void lineClosing() override;

    void placeWindow();
    void showBar();
    void ended(const SequenceEnd &end);
    QAction *recordCommand() const;

    WindowHost &host_;
    Line &line_;
    std::unique_ptr<DialogPrompts> ownPrompts_;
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
