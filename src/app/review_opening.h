#pragma once

// Opening a file for review under a progress dialog ("Reading run.csv…", Cancel), for View >
// Review Recording... and sdx review FILE. ReviewFile::open reads the whole file to index it: a
// recording of 1.4 GB takes seconds, and on the event loop it would freeze every window and leave
// the line unread meanwhile. So the read runs on a worker thread of its own, the one thread the
// program starts: it touches nothing but the file and the ReviewFile it builds, tells how far it
// has come through an atomic that the dialog reads ten times a second, stops at the next piece
// once cancelled, and hands its one result back to the event loop when it ends.
//
//   start --> worker: ReviewFile::open(path, progress) ----result----> done(file or why not)
//   the dialog <--reads-- bytes read (atomic)       Cancel --> done(nothing); nothing opens
//
// A cancelled opening hands back nothing, even when the read had ended just before the Cancel:
// what the user cancelled does not open. Destroying an opening cancels it and waits for its
// worker, which stops within one piece.
//
// read() waits for the opening as a modal dialog waits for its answer: the event loop runs
// meanwhile (the line is read, the plot drawn, Cancel pressed), and its caller goes on with the
// file once it is read.

#include "core/result.h"
#include "review/review_file.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

class QProgressDialog;
class QWidget;

namespace sdx {

class ReviewOpening : public QObject {
    Q_OBJECT

public:
    // The file, or why it cannot be reviewed; nothing when the opening was cancelled.
    using Done = std::function<void(std::optional<Result<ReviewFile>>)>;

    static constexpr int kPollMs = 100;
    // A file read faster than this shows no dialog at all.
    static constexpr int kShowAfterMs = 400;
    static constexpr int kSteps = 1000;

    // owner: the window the dialog belongs to (and blocks), or none for a dialog of its own.
    // done is called once, on the event loop, unless the opening is destroyed first; it must not
    // destroy the opening itself (deleteLater does).
    ReviewOpening(const QString &path, QWidget *owner, Done done, QObject *parent = nullptr);
    ~ReviewOpening() override;

    // Opens the file as above and waits for the end; nothing when it was cancelled (by the user,
    // by cancel() on the opening, a child of parent, or by the event loop's end).
    static std::optional<Result<ReviewFile>> read(const QString &path, QWidget *owner,
                                                  QObject *parent = nullptr);

    const QString &path() const { return path_; }
    QProgressDialog *dialog() const;
    void cancel();

private:
    // What the worker and the event loop share while the worker reads.
    struct Shared {
        std::atomic<qint64> read{0};
        std::atomic<qint64> size{0};
        std::atomic<bool> cancelled{false};
    };

    void showProgress();
    void finish();

    QString path_;
    Done done_;
    Shared shared_;
    // Written by the worker, read once it has ended.
    std::optional<Result<ReviewFile>> result_;
    std::thread worker_;
    QPointer<QProgressDialog> dialog_;
    QTimer poll_;
    bool ended_ = false;
};

} // namespace sdx
