#pragma once

// A collection run records a chosen number of incoming frames into the data log:
//
//   Idle --start--> Recording --last frame recorded--> Done --finish--> Idle
//                   Recording --cancel--> Idle
//                   Recording --the log cannot be written--> Idle, with failed(reason)
//
// While Recording, every frame the assembler delivers becomes one log line. The run owns the log
// file and its counts; the window asks it whether it is recording and hands it frames.

#include "core/result.h"
#include "log_file.h"
#include "protocol/frame_format.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

namespace sdx {

// The largest count a run can take: the count is a 16-bit signed number.
inline constexpr int kMaxSamples = 32767;

// Reads the typed number of samples: a number in the user's locale or with a point, rounded to
// the nearest whole number with ties to even ("2.5" is 2, "3.5" is 4), from 1 to kMaxSamples.
Result<int> ReadSampleCount(const QString &answer);

class CollectionRun : public QObject {
    Q_OBJECT

public:
    enum class State { Idle, Recording, Done };

    // How long recorded lines may wait in memory before they reach the file.
    static constexpr int kFlushIntervalMs = 200;

    explicit CollectionRun(QObject *parent = nullptr);
    ~CollectionRun() override;

    // Creates the log anew at path and writes its header; Recording from then on. On failure the
    // run stays Idle and no file is left open.
    Status start(const QString &path, int numSamples, const QDateTime &now);

    // Records one frame while Recording and returns true; returns false otherwise, and the frame
    // is not the run's (it goes to the displays).
    bool record(const Frame &frame);

    void cancel();
    void finish();

    State state() const { return state_; }
    bool recording() const { return state_ == State::Recording; }
    int numSamples() const { return numSamples_; }
    int sampleCount() const { return sampleCount_; }
    QString path() const { return path_; }

Q_SIGNALS:
    // The last frame was recorded and the log closed with every line in it.
    void completed();
    // The log could not be written; the run is over and the file closed.
    void failed(const QString &reason);

private:
    void flushLog();
    void abandon(const QString &reason);

    LogFile log_;
    QTimer flushTimer_;
    State state_ = State::Idle;
    int numSamples_ = 0;
    int sampleCount_ = 0;
    QString path_;
};

} // namespace sdx
