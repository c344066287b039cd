#pragma once

// File > Collect Data: records a chosen number of incoming frames into a data log while a
// progress dialog counts them.
//
//   start: port open? -> file dialog -> count -> CollectionRun::start -> Form1 disabled,
//          CollectDialog shown, DataCollect set
//   Form1::frameForCollection -> CollectionRun::record -> the dialog's progress
//   completed -> "Done!", DataCollect cleared; OK gives the window back
//   Cancel, a log that cannot be written, or the window going away -> the log closed, the
//   dialog gone, the window given back
//
// The window and its File menu stay disabled for as long as the dialog is shown, so no other
// command runs in between.

#include "collect/collection_run.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

namespace sdx {

class CollectDialog;
class Form1;

class CollectCommand : public QObject {
    Q_OBJECT

public:
    explicit CollectCommand(Form1 &form);
    ~CollectCommand() override;

private:
    void start();
    std::optional<QString> chooseFile();
    std::optional<int> askSampleCount();
    void showDialog(int numSamples);

    void record(const Frame &frame);
    void complete();
    void fail(const QString &reason);
    void cancel();
    void ok();
    void shutDown();

    void giveWindowBack();
    void closeDialog();

    Form1 &form_;
    CollectionRun run_;
    QPointer<CollectDialog> dialog_;
};

} // namespace sdx
