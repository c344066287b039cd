/*
 * Hands frames, chunks and sent frames to the views' listeners, either from the live line or from
 * the one replay shown. Two relays listen to the line for this object's whole life; the third is
 * attached to a replay only between show() and showLive(). Each relay asks at every call whether
 * its source is the one shown, so live data is dropped during a replay, except that keepLatest()
 * still notes its values. Removing a listener during a delivery only blanks its entry, and
 * compact() sweeps the lists once the outermost delivery is done.
 */
#include "shown_line.h"

#include "line/line.h"
#include "status_bar.h"

#include <QPointer>
#include <QWidget>

#include <algorithm>

namespace sdx {

// One source's way into the shown line: it passes on only while its source is the one shown.
class ShownLine::Relay final : public FrameListener, public ChunkListener, public SentListener {
public:
    enum class Source { Live, Replay };

    // For a live relay, which must be the kind it is registered for on the line, because
    // framesReceived() chooses the listeners by it.
    Relay(ShownLine &shown, Source source, ReceivedStream::Frames which)
        : shown_(shown), source_(source), which_(which)
    {}

    void framesReceived(const FrameBatch &batch) override
    {
        // This comes before the passes() test, as live values must be kept during a replay too:
        // showLive() hands them out afterwards.
        if (source_ == Source::Live && which_ == ReceivedStream::Frames::Unclaimed)
            shown_.keepLatest(batch);
        if (!passes())
            return;
        // The live line's frames come twice, all of them and those no run claimed; a replay's
        // once, for both kinds of listener.
        const bool replay = source_ == Source::Replay;
        // The flags are (false, true) from liveAll_, (true, false) from liveUnclaimed_ and (false,
        // false) from a replay. So a live frame that a run claimed reaches the listeners for all
        // frames only, and each listener entry gets a live frame once although two relays bring
        // it.
        shown_.deliver(batch, !replay && which_ == ReceivedStream::Frames::Unclaimed,
                       !replay && which_ == ReceivedStream::Frames::All);
    }
    void bytesReceived(QByteArrayView chunk, LineTime receivedAt) override
    {
        if (passes())
            shown_.deliverChunk(chunk, receivedAt);
    }
    void frameSent(const SentFrame &frame) override
    {
        if (passes())
            shown_.deliverSent(frame);
    }

private:
    // True for a live relay while no replay is shown, and for the replay's relay while one is.
    bool passes() const { return (source_ == Source::Replay) == shown_.replaying(); }

    ShownLine &shown_;
    Source source_;
    ReceivedStream::Frames which_;
};

ShownLine::ShownLine(Line &line, QObject *parent)
    : QObject(parent), line_(line),
      liveAll_(std::make_unique<Relay>(*this, Relay::Source::Live, ReceivedStream::Frames::All)),
      liveUnclaimed_(
          std::make_unique<Relay>(*this, Relay::Source::Live, ReceivedStream::Frames::Unclaimed)),
      replayRelay_(
          std::make_unique<Relay>(*this, Relay::Source::Replay, ReceivedStream::Frames::All))
{
    line_.received().addListener(liveAll_.get(), ReceivedStream::Frames::All);
    line_.received().addListener(liveUnclaimed_.get(), ReceivedStream::Frames::Unclaimed);
    // Chunks and sent frames go through liveAll_ alone; with both live relays registered they
    // would be delivered twice.
    line_.received().addChunkListener(liveAll_.get());
    line_.sent().addListener(liveAll_.get());
}

// The relays are taken off every stream before their owners free them. The line, and a replay
// still shown, must therefore outlive this object. Such a replay is not told through replaced().
ShownLine::~ShownLine()
{
    if (replay_) {
        replay_->replayStream().removeListener(replayRelay_.get());
        replay_->replayStream().removeChunkListener(replayRelay_.get());
        replay_->replaySentFrames().removeListener(replayRelay_.get());
    }
    line_.received().removeListener(liveAll_.get());
    line_.received().removeListener(liveUnclaimed_.get());
    line_.received().removeChunkListener(liveAll_.get());
    line_.sent().removeListener(liveAll_.get());
}

// A listener added during a delivery is not called for what is being handed out, as the loops take
// their count beforehand.
void ShownLine::addListener(FrameListener *listener, ReceivedStream::Frames which)
{
    listeners_.push_back({listener, which});
}

// Blanks every entry of this listener, so one that was added for both kinds is gone after a single
// call.
void ShownLine::removeListener(FrameListener *listener)
{
    for (Entry &entry : listeners_) {
        if (entry.listener == listener)
            entry.listener = nullptr;
    }
    removed_ = true;
    compact();
}

void ShownLine::addChunkListener(ChunkListener *listener)
{
    chunkListeners_.push_back(listener);
}

void ShownLine::removeChunkListener(ChunkListener *listener)
{
    std::replace(chunkListeners_.begin(), chunkListeners_.end(), listener,
                 static_cast<ChunkListener *>(nullptr));
    removed_ = true;
    compact();
}

void ShownLine::addSentListener(SentListener *listener)
{
    sentListeners_.push_back(listener);
}

void ShownLine::removeSentListener(SentListener *listener)
{
    std::replace(sentListeners_.begin(), sentListeners_.end(), listener,
                 static_cast<SentListener *>(nullptr));
    removed_ = true;
    compact();
}

// While something is being handed out, removed listeners are only blanked.
void ShownLine::compact()
{
    // A count and not a flag, since a listener may set off another delivery inside the first.
    // Erasing during a loop would shift the entries: with three listeners, removing the first
    // while it is called would skip the second and read past the end for the third.
    if (delivering_ > 0 || !removed_)
        return;
    std::erase_if(listeners_, [](const Entry &entry) { return !entry.listener; });
    std::erase(chunkListeners_, nullptr);
    std::erase(sentListeners_, nullptr);
    removed_ = false;
}

// Which stream this refers to changes with show() and showLive(), so callers should ask again
// after changed().
const ReceivedStream &ShownLine::received() const
{
    return replay_ ? replay_->replayStream() : line_.received();
}

const SentFrames &ShownLine::sent() const
{
    return replay_ ? replay_->replaySentFrames() : line_.sent();
}

void ShownLine::deliver(const FrameBatch &batch, bool unclaimedOnly, bool allOnly)
{
    ++delivering_;
    // By index: a listener may add another, which can move the list.
    for (std::size_t i = 0, n = listeners_.size(); i < n; ++i) { // NOLINT(modernize-loop-convert)
        // A copy, because a reference into the list would dangle if the listener called here adds
        // another.
        const Entry entry = listeners_[i];
        if (!entry.listener)
            continue;
        const bool unclaimed = entry.which == ReceivedStream::Frames::Unclaimed;
        if ((unclaimed && !allOnly) || (!unclaimed && !unclaimedOnly))
            entry.listener->framesReceived(batch);
    }
    // The count goes down first, or compact() would return at once and leave the blanked entries.
    --delivering_;
    compact();
}

void ShownLine::deliverChunk(QByteArrayView chunk, LineTime at)
{
    ++delivering_;
    // NOLINTNEXTLINE(modernize-loop-convert): by index, as deliver() says
    for (std::size_t i = 0, n = chunkListeners_.size(); i < n; ++i) {
        if (ChunkListener *listener = chunkListeners_[i])
            listener->bytesReceived(chunk, at);
    }
    --delivering_;
    compact();
}

void ShownLine::deliverSent(const SentFrame &frame)
{
    ++delivering_;
    // NOLINTNEXTLINE(modernize-loop-convert): by index, as deliver() says
    for (std::size_t i = 0, n = sentListeners_.size(); i < n; ++i) {
        if (SentListener *listener = sentListeners_[i])
            listener->frameSent(frame);
    }
    --delivering_;
    compact();
}

void ShownLine::show(ReplaySource &replay)
{
    if (replay_ == &replay)
        return;
    if (ReplaySource *before = replay_) {
        // The earlier replay is detached before it is told, so if it calls showLive() while
        // stopping, that call does nothing. Going from one replay to another therefore emits
        // changed() twice, with the live values shown in between.
        showLive(*before);
        before->replaced();
    }
    replay_ = &replay;
    replay.replayStream().addListener(replayRelay_.get(), ReceivedStream::Frames::All);
    replay.replayStream().addChunkListener(replayRelay_.get());
    replay.replaySentFrames().addListener(replayRelay_.get());
    Q_EMIT changed();
}

void ShownLine::showLive(const ReplaySource &replay)
{
    // A replay that was replaced and ends later must not take the views from the one shown now.
    if (replay_ != &replay)
        return;
    replay_->replayStream().removeListener(replayRelay_.get());
    replay_->replayStream().removeChunkListener(replayRelay_.get());
    replay_->replaySentFrames().removeListener(replayRelay_.get());
    // Cleared before the delivery below, so that listeners asking replaying() or received()
    // already get the line's answer.
    replay_ = nullptr;
    // The displays show the line's latest values again, not the replay's last ones.
    if (latest_.usable()) {
        // The time is that of the switch, not of the values' arrival. Only listeners for unclaimed
        // frames get this batch, as latest_ is kept from those frames alone.
        const FrameBatch batch{std::span<const Frame>(&latest_, 1), LineClock::now()};
        deliver(batch, true, false);
    }
    Q_EMIT changed();
}

// Slot k of a frame is the latest value of slot k; a frame that carries slot k carries every slot
// before it, so the latest values of all slots seen make one frame.
void ShownLine::keepLatest(const FrameBatch &batch)
{
    for (const Frame &frame : batch.frames) {
        const std::span<const float> values = frame.values();
        // Also takes the very first frame, while latest_ is still empty.
        if (values.size() >= latest_.size()) {
            latest_ = frame;
            continue;
        }
        // With 1, 2, 3, 4 kept, a frame of 9, 8 gives 9, 8, 3, 4. The kept frame never gets
        // shorter, so liveSlots() never goes down.
        Frame merged;
        for (std::size_t k = 0; k < latest_.size(); ++k)
            merged.append(k < values.size() ? values[k] : latest_.values()[k]);
        latest_ = merged;
    }
}

QString ShownLine::titled(const QString &title) const
{
    if (!replay_)
        return title;
    // Both texts go in with one arg() call, so a percent sign and digit in the title or the file's
    // name are not taken for a place marker.
    return QStringLiteral("%1 - Replay of %2").arg(title, replay_->replayName());
}

// The bar's provider and the connections hold references, so shown must exist for as long as the
// bar may ask.
void AnnounceReplays(ShownLine &shown, QWidget &window, StatusBar &bar)
{
    bar.addField(
        QStringLiteral("replay"), 0, StatusBar::Side::Right,
        [&shown]() -> StatusField {
            if (const ReplaySource *replay = shown.replay())
                return {replay->replayState()};
            return {};
        },
        StatusBar::Asking::WhenWoken);
    QObject::connect(&shown, &ShownLine::moved, &bar, &StatusBar::wake);
    // Taken once, so the window needs its title before this call. Each new title is built from
    // this one, which keeps the replay's suffix from piling up.
    const QString usual = window.windowTitle();
    QObject::connect(&shown, &ShownLine::changed, &window, [&shown, &window, &bar, usual] {
        window.setWindowTitle(shown.titled(usual));
        bar.wake();
    });
}

} // namespace sdx
