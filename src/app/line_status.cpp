/*
 * Turns the state of the line into four status bar fields, each a callback that the bar calls when
 * it wants the text. addTo registers the fields and the listeners; after that, received chunks,
 * sent frames and connection changes only wake the bar, and the words are made when it asks. The
 * frame rate comes from counters_, which moves on with each asking and is resumed when a chunk
 * arrives while the bar sleeps.
 */
#include "line_status.h"

#include "collect_command.h"
#include "protocol/received_stream.h"
#include "serial/comm_control.h"
#include "serial/port_connection.h"

#include <cmath>

namespace sdx {

// Exact up to 100,000; beyond, in thousands or millions, so that the bar's narrow lines keep
// their room.
QString LineStatus::count(std::uint64_t value) const
{
    if (value < 100'000)
        return locale_.toString(value);
    // Whole thousands, cut and not rounded: 293,900 gives "293 k".
    if (value < 1'000'000)
        return locale_.toString(value / 1000) + QStringLiteral(" k");
    // Decimals shrink as the number grows, keeping about three digits: 1,512,000 gives "1.51 M",
    // 12,340,000 "12.3 M" and 250,000,000 "250 M".
    const double millions = double(value) / 1e6;
    return locale_.toString(millions, 'f',
                            millions < 10    ? 2
                            : millions < 100 ? 1
                                             : 0)
           + QStringLiteral(" M");
}

LineStatus::LineStatus(const CommControl &comm, const PortConnection &connection,
                       ReceivedStream &stream, SentFrames &sent, const CollectCommand &collect)
    : comm_(comm), connection_(connection), stream_(stream), sent_(sent), collect_(collect)
{}

LineStatus::~LineStatus()
{
    // Without addTo nothing was registered, so there is nothing to remove.
    if (bar_) {
        stream_.removeChunkListener(this);
        sent_.removeListener(this);
    }
}

void LineStatus::addTo(StatusBar &bar)
{
    using Side = StatusBar::Side;
    // Set before the listeners are added, because their callbacks use bar_ without a check.
    bar_ = &bar;
    stream_.addChunkListener(this);
    sent_.addListener(this);
    QObject::connect(&connection_, &PortConnection::stateChanged, &bar, &StatusBar::wake);
    const auto woken = StatusBar::Asking::WhenWoken;
    bar.addField(
        QStringLiteral("port"), 0, Side::Left, [this] { return port(); }, woken);
    bar.addField(
        QStringLiteral("activity"), 0, Side::Right, [this] { return activity(); }, woken);
    bar.addField(
        QStringLiteral("traffic"), 1, Side::Left, [this] { return traffic(); }, woken);
    bar.addField(
        QStringLiteral("faults"), 1, Side::Right, [this] { return faults(); }, woken);
}

// The bar sleeps only once the line has been quiet for longer than the rate's window. The stream
// counts the chunk's frames after its listeners have heard it.
void LineStatus::bytesReceived(QByteArrayView, LineTime receivedAt)
{
    // While the bar slept nobody called traffic(), so the counters' last figures are old. They
    // take up the present figures, still without this chunk's frames, before wake() ends the sleep
    // that is tested here.
    if (!bar_->awake())
        counters_.resume(LineFigures{stream_.counters(), 0, 0}, receivedAt);
    bar_->wake();
}

void LineStatus::frameSent(const SentFrame &)
{
    bar_->wake();
}

StatusField LineStatus::port() const
{
    switch (connection_.state()) {
    case PortConnection::State::Closed:
        return {QStringLiteral("Closed")};
    case PortConnection::State::Waiting:
        return {connection_.stateText(), true};
    case PortConnection::State::Open:
        break;
    }
    const PortEntry *entry = comm_.ports().find(comm_.commPort());
    // The baud rate is the part before the first comma: "57600,N,8,1" gives "57600".
    const QString baud = comm_.settings().section(u',', 0, 0);
    // An open port may be missing from the table; the field then gives the rate alone.
    if (!entry)
        return {QStringLiteral("Open at %1").arg(baud)};
    return {QStringLiteral("%1 %2 open at %3").arg(entry->name, entry->device, baud)};
}

StatusField LineStatus::traffic()
{
    // Updated first, so that the rate and the total below belong to the same moment. This changes
    // the counters, which is why the method is not const.
    counters_.update(LineFigures{stream_.counters(), 0, 0}, LineClock::now());
    const auto perSecond = std::uint64_t(std::llround(counters_.framesPerSecond()));
    const std::uint64_t total = counters_.totals().frames;
    return {QStringLiteral("%1 frames/s, %2 total").arg(count(perSecond), count(total)), false,
            QStringLiteral("%1 frames received over the last second, %2 since the program "
                           "started, usable or not")
                .arg(locale_.toString(perSecond), locale_.toString(total))};
}

StatusField LineStatus::faults() const
{
    // One copy serves the text and the tooltip, so their numbers agree.
    const ReceiveCounters counts = stream_.counters();
    QStringList parts;
    if (counts.unusableFrames > 0)
        parts << QStringLiteral("%1 unusable").arg(count(counts.unusableFrames));
    if (counts.droppedBytes > 0)
        parts << QStringLiteral("%1 dropped").arg(count(counts.droppedBytes));
    if (parts.isEmpty())
        return {};
    // The text leaves out a count of zero, the tooltip gives both: 0 and 40 show "40 dropped",
    // with "0 unusable frames" in the tooltip.
    return {
        parts.join(QStringLiteral(", ")), true,
        QStringLiteral("%1 unusable frames (cut short, not whole groups, more than ten groups, "
                       "or empty) and %2 bytes dropped while hunting for a start byte")
            .arg(locale_.toString(counts.unusableFrames), locale_.toString(counts.droppedBytes))};
}

StatusField LineStatus::activity() const
{
    if (!collect_.recording())
        return {};
    const CollectionRun &run = collect_.run();
    return {QStringLiteral("Collecting %1 of %2")
                .arg(locale_.toString(run.sampleCount()), locale_.toString(run.numSamples()))};
}

} // namespace sdx
