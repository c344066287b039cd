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
//   the device lost: a lost row; the port open again afterwards: a back row
//
// While recording, statusText() tells the file, the rows written and the size, and statusChanged
// repeats it twice a second; it is empty when idle.

#include "command_host.h"
#include "protocol/received_stream.h"
#include "protocol/sent_frames.h"
#include "record/csv_recorder.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>

class QAction;

namespace sdx {

class RecordCommand : public QObject {
    Q_OBJECT

public:
    static constexpr int kStatusIntervalMs = 500;

    RecordCommand(CommandHost &host, ReceivedStream &received, SentFrames &sent,
                  QObject *parent = nullptr);
    ~RecordCommand() override;

    // The command as the menu shows it: "mnuViewRecord", checkable, checked while recording.
    QAction *action() const { return action_; }
    bool recording() const { return recorder_.recording(); }
    const CsvRecorder &recorder() const { return recorder_; }
    QString statusText() const;

    // What the window tells about its line.
    void lineLost();
    void portStateChanged(bool open);
    // The window is going away: the recording is completed and closed, without a message.
    void shutDown();

Q_SIGNALS:
    void statusChanged(const QString &text);

private:
    void toggle(bool start);
    void start();
    void stop();
    std::optional<QString> chooseFile();
    void fail(const QString &reason);
    void showState();

    CommandHost &host_;
    ReceivedStream &received_;
    SentFrames &sent_;
    CsvRecorder recorder_;
    QAction *action_;
    QTimer statusTimer_;
    QString lastFile_;
    bool lineLost_ = false;
};

} // namespace sdx
