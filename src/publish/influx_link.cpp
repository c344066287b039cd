/*
 * Checks a database URL and turns it into a write address, then posts batches of points there over
 * HTTP. A batch stays in lines_ and points_ from send until an answer settles it. A 2xx or 4xx
 * answer clears it; any other outcome starts the timer, which runs post again with the same bytes.
 * A non-zero points_ is also what busy() reports, so the next send has to wait for written or
 * refused.
 */
#include "influx_link.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrlQuery>

namespace sdx {

Result<InfluxAddress> ReadInfluxUrl(const QString &text)
{
    using R = Result<InfluxAddress>;
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // Dropping the leading slash leaves the bare name: "/plant" gives "plant", while "/plant/"
    // gives "plant/" and is turned down below for its slash.
    const QString database = url.path().mid(1);
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty()
        || database.isEmpty() || database.contains(u'/') || url.hasQuery())
        return R::failure(QStringLiteral("'%1' is not an InfluxDB URL: http://HOST[:PORT]/DATABASE "
                                         "is needed")
                              .arg(text));
    if (!url.userInfo().isEmpty())
        return R::failure(QStringLiteral("a user or password does not belong in the InfluxDB URL, "
                                         "where others can read it"));
    InfluxAddress address;
    const int port = url.port(scheme == u"https" ? 443 : 8086);
    address.write.setScheme(scheme);
    address.write.setHost(url.host());
    address.write.setPort(port);
    address.write.setPath(QStringLiteral("/write"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("db"), database);
    query.addQueryItem(QStringLiteral("precision"), QStringLiteral("ns"));
    address.write.setQuery(query);
    address.shown = QStringLiteral("%1:%2/%3").arg(url.host()).arg(port).arg(database);
    return address;
}

InfluxLink::InfluxLink(InfluxAddress address, QObject *parent)
    : QObject(parent), address_(std::move(address))
{
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, &InfluxLink::post);
    connect(&network_, &QNetworkAccessManager::finished, this, &InfluxLink::finished);
}

InfluxLink::~InfluxLink()
{
    if (reply_) {
        reply_->disconnect(this);
        reply_->abort();
    }
}

void InfluxLink::send(QByteArray lines, std::size_t points)
{
    lines_ = std::move(lines);
    points_ = points;
    post();
}

void InfluxLink::post()
{
    QNetworkRequest request(address_.write);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/plain"));
    request.setTransferTimeout(kTimeoutMs);
    // lines_ is kept after posting because a retry sends it again.
    reply_ = network_.post(request, lines_);
}

void InfluxLink::finished(QNetworkReply *reply)
{
    // The reply is still emitting its signal, so it is deleted later from the event loop; its body
    // and error stay readable below.
    reply->deleteLater();
    if (reply != reply_)
        return;
    reply_ = nullptr;
    // Without an HTTP answer the attribute is empty and gives 0, which falls through to the retry.
    const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (code >= 200 && code < 300) {
        // The batch is cleared before the signal, so a slot connected directly finds the link free
        // and can send the next one at once.
        const std::size_t points = points_;
        points_ = 0;
        lines_.clear();
        backOffMs_ = kLeastBackOffMs;
        Q_EMIT written(points);
        return;
    }
    if (code >= 400 && code < 500) {
        // A body that is not a JSON object gives an empty text here, and the reply's own error
        // text is used instead.
        const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
        const QString said = answer.value(QStringLiteral("error")).toString();
        const std::size_t points = points_;
        points_ = 0;
        lines_.clear();
        Q_EMIT refused(QStringLiteral("InfluxDB refused the points (%1): %2")
                           .arg(code)
                           .arg(said.isEmpty() ? reply->errorString() : said),
                       points);
        return;
    }
    Q_EMIT trouble(code > 0 ? QStringLiteral("InfluxDB answered %1").arg(code)
                            : reply->errorString());
    // Waits run 500, 1000, 2000, 4000 and then 8000 ms each time, until a written batch resets
    // them.
    retry_.start(backOffMs_);
    backOffMs_ = std::min(backOffMs_ * 2, kMostBackOffMs);
}

} // namespace sdx
