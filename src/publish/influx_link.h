#pragma once

// The link to InfluxDB: points in its line protocol, written through the 1.x endpoint /write
// (which 2.x serves as well) with Qt Network, one request at a time, on the event loop.
//
//   send(points) --POST /write?db=DATABASE&precision=ns--> 204: written(points)
//                                                     \--> no answer, 5xx: trouble(reason),
//                                                          the same points again after the
//                                                          back-off (doubling, kLeastBackOffMs
//                                                          to kMostBackOffMs)
//                                                     \--> 4xx (no such database, a point it
//                                                          refuses): refused(reason, points);
//                                                          the points are gone

#include "core/result.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QTimer>
#include <QUrl>

class QNetworkReply;

namespace sdx {

// http://host[:port]/DATABASE or https://..., the database named by the one path segment.
struct InfluxAddress {
    QUrl write;
    // "host:8086/DATABASE", as messages name it.
    QString shown;
};

Result<InfluxAddress> ReadInfluxUrl(const QString &text);

class InfluxLink : public QObject {
    Q_OBJECT

public:
    static constexpr int kLeastBackOffMs = 500;
    static constexpr int kMostBackOffMs = 8000;
    static constexpr int kTimeoutMs = 10'000;

    explicit InfluxLink(InfluxAddress address, QObject *parent = nullptr);
    ~InfluxLink() override;

    const InfluxAddress &address() const { return address_; }
    // One request at a time: busy until it is written or refused.
    bool busy() const { return points_ > 0; }
    void send(QByteArray lines, std::size_t points);
    // The points of the request under way, which are not written yet.
    std::size_t pointsUnderWay() const { return points_; }

Q_SIGNALS:
    void written(std::size_t points);
    void trouble(const QString &reason);
    void refused(const QString &reason, std::size_t points);

private:
    void post();
    void finished(QNetworkReply *reply);

    InfluxAddress address_;
    QNetworkAccessManager network_;
    QNetworkReply *reply_ = nullptr;
    QTimer retry_;
    QByteArray lines_;
    std::size_t points_ = 0;
    int backOffMs_ = kLeastBackOffMs;
};

} // namespace sdx
