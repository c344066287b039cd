/*
 * Links a replay run to the views. The run hands its bytes back to this object, which passes them
 * to a received stream and sent frames of its own, and the shown line is switched between these
 * and the live line. play() puts the feed in view before the run starts; stop(), the run's end, a
 * failed start and the destructor switch back. Each later change of the state's words goes through
 * say(), which also tells the listeners.
 */
#include "replay_feed.h"

#include "review/review_file.h"

#include <QFileInfo>
#include <QLocale>

#include <cmath>

namespace sdx {

// run_ is declared after both streams, so they exist before it and are destroyed after it: the run
// never has a sink without streams.
ReplayFeed::ReplayFeed(const ReviewFile &file, ShownLine &shown, QObject *parent)
    : QObject(parent), file_(file), shown_(shown), received_(std::make_unique<ReceivedStream>()),
      sent_(std::make_unique<SentFrames>()), run_(file, *this)
{
    connect(&run_, &ReplayRun::stateChanged, this, &ReplayFeed::runChanged);
    connect(&run_, &ReplayRun::ended, this, &ReplayFeed::runEnded);
    stateText_ = QStringLiteral("Stopped");
}

ReplayFeed::~ReplayFeed()
{
    // The members still exist while this body runs, so the views can let go of the streams before
    // they are deleted.
    shown_.showLive(*this);
}

QString ReplayFeed::speedText(double speed)
{
    if (speed <= ReplayRun::kFastest)
        return QStringLiteral("as fast as possible");
    return QStringLiteral("%1×").arg(QLocale().toString(speed, 'g', 4));
}

Status ReplayFeed::play()
{
    if (run_.state() == ReplayRun::State::Playing)
        return Status();
    LineTime at = LineClock::now();
    // A paused replay is still shown: it keeps its streams, so the counts go on, and resumes
    // without the lead-in. Otherwise the new streams must be made before show(), since the views
    // get them from this object by reference.
    if (!shown()) {
        received_ = std::make_unique<ReceivedStream>();
        sent_ = std::make_unique<SentFrames>();
        shown_.show(*this);
        at += kLeadIn;
    }
    Status played = run_.play(at);
    // A run that could not start must not leave the views on an empty replay.
    if (!played)
        shown_.showLive(*this);
    return played;
}

void ReplayFeed::pause()
{
    run_.pause();
}

void ReplayFeed::stop()
{
    run_.stop();
    shown_.showLive(*this);
}

Status ReplayFeed::seek(std::uint64_t frame)
{
    return run_.seek(frame);
}

void ReplayFeed::replaced()
{
    // The run stops first, since its change of state may say a plain "Stopped"; the fuller words
    // have to come after it. The shown line is not switched back, as it belongs to the other
    // replay now.
    run_.stop();
    say(QStringLiteral("Stopped: another replay began"));
}

void ReplayFeed::replayReceived(QByteArrayView bytes, LineTime at)
{
    received_->feed(bytes, at);
}

void ReplayFeed::replaySent(QByteArrayView bytes, const Frame &values, LineTime at)
{
    sent_->sent(bytes, values, at);
}

void ReplayFeed::runChanged()
{
    switch (run_.state()) {
    case ReplayRun::State::Playing:
        say(QStringLiteral("Playing at %1").arg(speedText(run_.speed())));
        break;
    case ReplayRun::State::Paused:
        say(QStringLiteral("Paused"));
        break;
    case ReplayRun::State::Stopped:
        say(QStringLiteral("Stopped"));
        break;
    // Says nothing, because runEnded() has the status that tells a complete replay from a failed
    // one.
    case ReplayRun::State::Ended:
        break;
    }
}

// The views show the line again at once; the words stay until the next play.
void ReplayFeed::runEnded(const Status &how)
{
    shown_.showLive(*this);
    say(how ? QStringLiteral("Ended at the end of the file")
            : QStringLiteral("Stopped: %1").arg(how.reason()));
}

void ReplayFeed::say(const QString &text)
{
    stateText_ = text;
    Q_EMIT changed();
}

QString ReplayFeed::positionText() const
{
    const QLocale locale;
    // Only a recording is measured in seconds here; the other kinds count frames.
    if (file_.kind() == ReviewKind::Recording) {
        return QStringLiteral("%1 s of %2 s")
            .arg(locale.toString(run_.seconds(), 'f', 1),
                 locale.toString(run_.lengthSeconds(), 'f', 1));
    }
    return QStringLiteral("frame %1 of %2")
        .arg(locale.toString(qulonglong(run_.frame())),
             locale.toString(qulonglong(file_.frames())));
}

QString ReplayFeed::replayName() const
{
    return QFileInfo(file_.path()).fileName();
}

QString ReplayFeed::replayState() const
{
    if (run_.state() == ReplayRun::State::Paused)
        return QStringLiteral("Replay paused: %1").arg(positionText());
    const double speed = run_.speed();
    if (speed <= ReplayRun::kFastest)
        return QStringLiteral("Replay as fast as possible: %1").arg(positionText());
    return QStringLiteral("Replay %1: %2").arg(speedText(speed), positionText());
}

} // namespace sdx
