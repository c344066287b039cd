#pragma once

// The CSV recorder: a listener of every frame received (ReceivedStream, Frames::All) and every
// frame sent (SentFrames) that writes each one as a row of the recording (csv_format.h), in the
// order they come, with no limit on their number unless one is set.
//
//   Idle --start--> Recording --stop--> Idle
//                   Recording --the output fails--> Idle, with failed(reason)
//                   Recording --the incoming limit is reached--> Idle, with finished()
//
// Rows go out in large pieces and on a timer of kFlushIntervalMs, so a reader of the file (or of
// the pipe) is never more than that behind. A lost line ends nothing: the owner tells the
// recorder, which writes a lost row, and a back row when the line returns; rows of frames simply
// stop in between.

#include "core/result.h"
#include "csv_format.h"
#include "protocol/received_stream.h"
#include "protocol/sent_frames.h"
#include "record_output.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <optional>

namespace sdx {

class CsvRecorder : public QObject, public FrameListener, public SentListener {
    Q_OBJECT

public:
    static constexpr int kFlushIntervalMs = 200;

    explicit CsvRecorder(QObject *parent = nullptr);
    ~CsvRecorder() override;

    // Writes the header through to the output, so that an output that cannot take it fails here;
    // Recording from then on. zone: see CsvRows.
    Status start(RecordOutput output, const ChannelNames &names,
                 RecordStart at = RecordStart::now(), std::optional<QTimeZone> zone = std::nullopt);
    // Flushes every row and closes the output; the first failure it had, if any. Idle afterwards.
    Status stop();
    bool recording() const { return output_.isOpen(); }

    // Ends the recording, with finished(), once this many incoming frames are written; 0: never.
    void setIncomingLimit(std::uint64_t frames) { incomingLimit_ = frames; }

    void framesReceived(const FrameBatch &batch) override;
    void frameSent(const SentFrame &frame) override;
    void lineLost(LineTime at = LineClock::now());
    void lineBack(LineTime at = LineClock::now());
    // A mark row with the text (csv_format.h's MarkText), on the disk at once.
    void mark(const QString &text, LineTime at = LineClock::now());

    // Rows written since the start, the header not counted.
    std::uint64_t rows() const { return rows_; }
    std::uint64_t incomingRows() const { return incomingRows_; }
    // The size of the recording so far, rows still in memory included.
    std::uint64_t bytes() const { return output_.bytesOut() + output_.bytesPending(); }
    // The output's name (the file's path) for as long as it is open, and after it closed.
    const QString &outputName() const { return outputName_; }
    // Whether the last recording ended because nobody read its output any more.
    bool readerGone() const { return readerGone_; }

Q_SIGNALS:
    // The output could not be written; the recording is over and holds whole rows only.
    void failed(const QString &reason);
    // The incoming limit was reached; the recording is over and complete.
    void finished();

private:
    void wrote();
    void flushOutput();
    void end(const Status &status);

    RecordOutput output_;
    std::optional<CsvRows> rowText_;
    QTimer flushTimer_;
    QString outputName_;
    std::uint64_t rows_ = 0;
    std::uint64_t incomingRows_ = 0;
    std::uint64_t incomingLimit_ = 0;
    bool readerGone_ = false;
};

} // namespace sdx
