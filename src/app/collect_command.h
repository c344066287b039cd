#pragma once

// File > Collect Data: records a chosen number of incoming frames into a data log while a
// progress dialog counts them.
//
//   start: port open? -> file dialog -> count -> port still open? -> CollectionRun::start ->
//          window locked, CollectDialog shown, recording
//   the received stream offers every batch of frames: claimFrames takes them into the run
//   from the front until the run completes; what is left goes on to the displays
//   completed -> "Done!", no longer recording; OK gives the window back
//   the device lost -> the dialog says how many samples came; Cancel closes the run
//   Cancel, a log that cannot be written, or the window going away -> the log closed, the
//   dialog gone, the window given back
//
// Whether the run records is set in one place (setRecording); the window's DataCollect reads it.
// The window and its menus stay locked for as long as the dialog is shown, so no other command runs
// in between.

#include "collect/collection_run.h"
#include "line/line.h"
#include "protocol/received_stream.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

namespace sdx {

class CollectDialog;
class CommandHost;

class CollectCommand : public QObject, public FrameClaimant, public LineListener {
    Q_OBJECT

public:
    CollectCommand(CommandHost &host, QObject *parent = nullptr);
    ~CollectCommand() override;

    void start();
    // The device went away: a run that records stays open, so that Cancel closes it with every
    // frame received before, and its dialog says how far it came.
    void lineLost(LineTime at) override;
    // The window is going away: the log is completed and closed, the dialog goes; no message and
    // no window given back any more.
    void shutDown();

    std::size_t claimFrames(const FrameBatch &batch) override;

    bool recording() const { return recording_; }
    // The run's counts, for showing its progress elsewhere.
    const CollectionRun &run() const { return run_; }

private:
    std::optional<QString> chooseFile();
    std::optional<int> askSampleCount();
    void showDialog(int numSamples);

    void setRecording(bool recording);
    void complete();
    void fail(const QString &reason);
    void cancel();
    void ok();

    void giveWindowBack();
    void closeDialog();

    CommandHost &host_;
    CollectionRun run_;
    QPointer<CollectDialog> dialog_;
    bool recording_ = false;
};

} // namespace sdx
