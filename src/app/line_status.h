#pragma once

// What the main window's status bar says about the line, in words:
//
//   port       "COM101 /dev/ttyUSB0 open at 57600", or "Closed"; while a lost line is waited
//              for, the connection's own words for it, marked
//   traffic    "1,000 frames/s, 123,456 total": every frame received, usable or not
//   faults     "3 unusable, 40 dropped": frames and bytes, marked; hidden while both are
//              nothing. The tooltips say it in full.
//   activity   "Collecting 120 of 500" while a collection run records; hidden otherwise
//
// The counts are the received stream's own, since the program started, exact up to 100,000 and
// in thousands or millions beyond ("293 k", "1.51 M"); the tooltips give them exactly. The rates
// are over the last second, taken each time the bar asks. The bar asks while something changes:
// every chunk received, every frame sent (a recording counts its rows) and every change of the
// connection wakes it; the window wakes it when a collection run begins and ends.

#include "monitor/traffic_counters.h"
#include "protocol/received_stream.h"
#include "protocol/sent_frames.h"
#include "status_bar.h"

#include <QLocale>

namespace sdx {

class CollectCommand;
class CommControl;
class PortConnection;

class LineStatus : public ChunkListener, public SentListener {
public:
    LineStatus(const CommControl &comm, const PortConnection &connection, ReceivedStream &stream,
               SentFrames &sent, const CollectCommand &collect);
    LineStatus(const LineStatus &) = delete;
    LineStatus &operator=(const LineStatus &) = delete;
    ~LineStatus();

    // Adds the four fields to the bar, which must outlive the line status, and wakes it on every
    // change of what they show.
    void addTo(StatusBar &bar);
    void bytesReceived(QByteArrayView chunk, LineTime receivedAt) override;
    void frameSent(const SentFrame &frame) override;

    StatusField port() const;
    StatusField traffic();
    StatusField faults() const;
    StatusField activity() const;

private:
    QString count(std::uint64_t value) const;

    const CommControl &comm_;
    const PortConnection &connection_;
    ReceivedStream &stream_;
    SentFrames &sent_;
    const CollectCommand &collect_;
    StatusBar *bar_ = nullptr;
    TrafficCounters counters_;
    QLocale locale_;
};

} // namespace sdx
