#pragma once

// What the views show: the live line, or a replay while one runs. The displays, the plot's replay
// and the traffic monitor's view listen here instead of to the line; everything that keeps or
// passes on what the line carries (a collection run, the recorder, the publisher, the line
// service, the monitor's capture, the status bar's counters) stays on the line itself, so that a
// replayed frame never reaches it and a live one always does:
//
//   Line ----received (all, unclaimed), chunks, sent---> ShownLine --> the views, while no replay
//   replay --its own ReceivedStream, SentFrames--------> ShownLine --> the views, while it runs
//
// One replay at a time: showing another one tells the first it was replaced. A replay that ends
// or stops gives the views back to the line; the live frames that came meanwhile went where the
// line's own listeners took them, and the views show the line's frames from then on. The
// displays are handed the latest live value of each slot at once, so that no replayed value is
// left standing as if it were the line's.
//
// As the stream does, the shown line calls its listeners in the order they were added; a listener
// may remove itself, or another, while it is being called.

#include "protocol/received_stream.h"
#include "protocol/sent_frames.h"

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class QWidget;

namespace sdx {

class Line;
class StatusBar;

// A replay as the shown line and the windows see it.
class ReplaySource {
public:
    // The file's name, as the titles show it: "run.csv".
    virtual QString replayName() const = 0;
    // Where it is, for the status bar: "Replay 10×: 12.3 s of 60.0 s".
    virtual QString replayState() const = 0;
    virtual ReceivedStream &replayStream() = 0;
    virtual SentFrames &replaySentFrames() = 0;
    // Another replay is shown instead: this one stops.
    virtual void replaced() = 0;

protected:
    ~ReplaySource() = default;
};

class ShownLine : public QObject {
    Q_OBJECT

public:
    explicit ShownLine(Line &line, QObject *parent = nullptr);
    ~ShownLine() override;
    ShownLine(const ShownLine &) = delete;
    ShownLine &operator=(const ShownLine &) = delete;

    // Unclaimed: the live frames a collection run does not take; every replayed frame.
    void addListener(FrameListener *listener,
                     ReceivedStream::Frames which = ReceivedStream::Frames::All);
    void removeListener(FrameListener *listener);
    void addChunkListener(ChunkListener *listener);
    void removeChunkListener(ChunkListener *listener);
    void addSentListener(SentListener *listener);
    void removeSentListener(SentListener *listener);

    // The stream and the sent frames shown now: the line's, or the replay's.
    const ReceivedStream &received() const;
    const SentFrames &sent() const;
    bool replaying() const { return replay_ != nullptr; }
    // How many slots the line's own frames have reached so far: the displays beyond them showed
    // no live value before the replay and show their captions again after it.
    std::size_t liveSlots() const { return latest_.size(); }
    const ReplaySource *replay() const { return replay_; }

    // The views show the replay from now on; one shown before is replaced.
    void show(ReplaySource &replay);
    // The views show the line again, if the replay is the one shown.
    void showLive(const ReplaySource &replay);

    // The title with " - Replay of run.csv" while a replay is shown.
    QString titled(const QString &title) const;
    // The replay shown moved on, or changed its state: its words may have changed.
    void replayMoved() { Q_EMIT moved(); }

Q_SIGNALS:
    // A replay began to be shown, or the line is shown again.
    void changed();
    void moved();

private:
    class Relay;

    void deliver(const FrameBatch &batch, bool unclaimedOnly, bool allOnly);
    void deliverChunk(QByteArrayView chunk, LineTime at);
    void deliverSent(const SentFrame &frame);
    void keepLatest(const FrameBatch &batch);
    void compact();

    struct Entry {
        FrameListener *listener;
        ReceivedStream::Frames which;
    };

    Line &line_;
    std::unique_ptr<Relay> liveAll_;
    std::unique_ptr<Relay> liveUnclaimed_;
    std::unique_ptr<Relay> replayRelay_;
    ReplaySource *replay_ = nullptr;
    std::vector<Entry> listeners_;
    std::vector<ChunkListener *> chunkListeners_;
    std::vector<SentListener *> sentListeners_;
    int delivering_ = 0;
    bool removed_ = false;
    // Each slot's latest value from the line's unclaimed frames, for the displays after a replay.
    Frame latest_;
};

// The main window's title and a status field ("replay") say that a replay is shown, while it is.
void AnnounceReplays(ShownLine &shown, QWidget &window, StatusBar &bar);

} // namespace sdx
