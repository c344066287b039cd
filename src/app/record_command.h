#pragma once

// View > Record to CSV... (Ctrl+R): records every frame received and every frame sent into a CSV
// file (record/csv_format.h) while the window stays in use: Send, the displays, even a Collect
// Data run, which locks the window while the recording goes on, so that the run's frames are in
// both files.
//
//   the command, idle: file dialog (sdx-<date>-<time>.csv) --> CsvRecorder, named after the name
//                      boxes as they are now --> a listener of every frame, both ways; checked
//   the command, recording, or the window going away: every row written, the file closed
//   the file cannot be written: the recording ends with a message; the file keeps whole rows
//   the line: lineLost --> a lost row; lineBack (reopened, or connected again) --> a back row
//
// View > Mark... (Ctrl+M), while recording: an input box for a short text, and a mark on the line
// with it once the text is confirmed (so that the rows stay in time order while the box is open).
// Every mark on the line, a program's through the line service too, is a mark row.
//
// While recording, the status bar's "recording" field tells the file, the rows written and the
// size; it is empty when idle.

#include "line/line.h"
#include "record/csv_recorder.h"
#include "window_feature.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QAction;

namespace sdx {

class DialogPrompts;
class Prompts;
class WindowHost;

class RecordCommand : public QObject, public WindowFeature, private LineListener {
    Q_OBJECT

public:
    // prompts: the command's dialogs; without, it makes its own, owned by the main window.
    explicit RecordCommand(WindowHost &host, Prompts *prompts = nullptr);
    ~RecordCommand() override;

    // The command as the menu shows it: "mnuViewRecord", checkable, checked while recording.
    QAction *action() const { return action_; }
    // "mnuViewMark", enabled while recording.
    QAction *markAction() const { return markAction_; }
    bool recording() const { return recorder_.recording(); }
    const CsvRecorder &recorder() const { return recorder_; }
    QString statusText() const;

    // The window is going away: the recording is completed and closed, without a message.
    void shutDown() override;

private:
    void lineLost(LineTime at) override;
    void lineBack(LineTime at) override;
    void lineMarked(const QString &text, LineTime at) override;

    void toggle(bool start);
    void start();
    void stop();
    void stopListening();
    std::optional<QString> chooseFile();
    void fail(const QString &reason);
    void showState();
    void mark();

    WindowHost &host_;
    Line &line_;
    std::unique_ptr<DialogPrompts> ownPrompts_;
    Prompts &prompts_;
    CsvRecorder recorder_;
    QAction *action_;
    QAction *markAction_;
    int marks_ = 0;
    QString lastFile_;
    bool lineLost_ = false;
};

} // namespace sdx
