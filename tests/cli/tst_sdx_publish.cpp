// sdx publish as a process on a real pseudo-terminal, against Debian's real broker started by the
// test on loopback: the counted stream at the broker, a setpoint on the wire, and the errors that
// end it with their exit status.

#include "support/counted_stream.h"
#include "support/frames.h"
#include "support/sdx_process.h"
#include "support/test_servers.h"
#include "support/waiting.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <csignal>

using namespace sdx;
using namespace sdx::test;

namespace {

QStringList publishArguments(const PseudoTerminal &pty, const QString &url)
{
    return {"publish", "--port", pty.portPath(), "--baud", "115200", "--mqtt", url};
}

// The frames on a topic's batches, in the order they came, each batch once.
std::vector<Frame> framesOn(const Subscriber &subscriber, const QByteArray &topic)
{
    std::vector<Frame> frames;
    std::int64_t next = 0;
    for (const ReceivedMessage &message : subscriber.on(topic)) {
        const QJsonObject batch = QJsonDocument::fromJson(message.payload).object();
        std::int64_t number = batch["first"].toInteger();
        for (const QJsonValue &entry : batch["frames"].toArray()) {
            if (number++ < next)
                continue;
            next = number;
            Frame frame;
            for (const QJsonValue &value : entry.toObject()["values"].toArray())
                frame.append(float(value.toDouble()));
            frames.push_back(frame);
        }
    }
    return frames;
}

bool sawOnline(const Subscriber &subscriber, const QByteArray &topic)
{
    for (const ReceivedMessage &message : subscriber.on(topic)) {
        if (message.payload.contains("\"online\""))
            return true;
    }
    return false;
}

} // namespace

class TestSdxPublish : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { dir_ = std::make_unique<QTemporaryDir>(); }
    void publishesEveryFrameAndSendsSetpointsToTheDevice();
    void errorsEndWithTheirStatus_data();
    void errorsEndWithTheirStatus();

private:
    std::unique_ptr<QTemporaryDir> dir_;
};

void TestSdxPublish::publishesEveryFrameAndSendsSetpointsToTheDevice()
{
    Broker broker(dir_->path());
    if (!broker.start())
        QSKIP(qPrintable(broker.why()));
    Subscriber subscriber(broker.port(), "lab/cli/#");
    QVERIFY(subscriber.awaitSubscribed());
    PseudoTerminal pty = MakeTerminal();
    constexpr std::uint64_t kFrames = 5000;
    SdxProcess sdx(
        publishArguments(pty, broker.url())
        + QStringList{"--topic", "lab/cli", "--setpoints", "--count", QString::number(kFrames)});
    QVERIFY(RunUntil([&] { return sawOnline(subscriber, "lab/cli/status"); }));
    QVERIFY(subscriber.publish("lab/cli/setpoint", R"({"2": 0.1, "1": -2.5})"));
    QCOMPARE(ReadDevice(pty, FrameBytes({-2.5f, 0.1f}).size()), FrameBytes({-2.5f, 0.1f}));
    QVERIFY(subscriber.publish("lab/cli/setpoint", "[1, 2"));

    DeviceThread device(pty.deviceFd(), {10, kFrames, 0, false});
    QVERIFY(sdx.finish());
    QCOMPARE(sdx.exitCode(), 0);
    QVERIFY2(sdx.err().contains("setpoint refused: not JSON"), sdx.err().constData());
    QVERIFY(RunUntil([&] { return framesOn(subscriber, "lab/cli/in").size() == kFrames; }));
    CountedStreamCheck check(10);
    for (const Frame &frame : framesOn(subscriber, "lab/cli/in"))
        QVERIFY(check.check(frame));
    QCOMPARE(check.goodFrames(), kFrames);
    const std::vector<Frame> out = framesOn(subscriber, "lab/cli/out");
    QCOMPARE(out.size(), std::size_t(1));
    QCOMPARE(out[0].size(), std::size_t(2));
    QCOMPARE(out[0].values()[1], 0.1f);
    QVERIFY(RunUntil([&] {
        const auto status = subscriber.on("lab/cli/status");
        return !status.empty() && status.back().payload == R"({"state":"offline"})";
    }));
}

void TestSdxPublish::errorsEndWithTheirStatus_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("not a URL") << "url" << 2 << "is not a broker URL: mqtt://HOST[:PORT]";
    QTest::newRow("a password in the URL")
        << "url-password" << 2 << "does not belong in the broker URL";
    QTest::newRow("QoS 2") << "qos" << 2 << "invalid QoS '2'";
    QTest::newRow("not an InfluxDB URL") << "influx" << 2 << "is not an InfluxDB URL";
    QTest::newRow("no --mqtt") << "no-mqtt" << 2 << "option '--mqtt' is needed";
    QTest::newRow("a wildcard in the topic") << "topic" << 2 << "cannot be a topic prefix";
    QTest::newRow("nothing listening") << "unreachable" << 1 << "Connection refused";
    QTest::newRow("wrong password") << "password" << 1 << "not authorised";
    QTest::newRow("a password file that is a folder")
        << "password-folder" << 1 << "cannot read the password file";
}

void TestSdxPublish::errorsEndWithTheirStatus()
{
    QFETCH(QString, kind);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    PseudoTerminal pty = MakeTerminal();
    BrokerOptions options;
    options.users = {{"lab", "right"}};
    Broker broker(dir_->path(), options);
    if ((kind == "password" || kind == "password-folder") && !broker.start())
        QSKIP(qPrintable(broker.why()));
    const QString url = broker.url();
    QStringList arguments = publishArguments(pty, url);
    if (kind == "url")
        arguments = publishArguments(pty, "127.0.0.1:1883");
    if (kind == "url-password")
        arguments = publishArguments(pty, "mqtt://lab:secret@127.0.0.1:1883");
    if (kind == "qos")
        arguments += {"--qos", "2"};
    if (kind == "influx")
        arguments += {"--influx", "http://127.0.0.1:8086"};
    if (kind == "no-mqtt")
        arguments = arguments.mid(0, 5);
    if (kind == "topic")
        arguments += {"--topic", "lab/#"};
    if (kind == "password") {
        const QString file = dir_->filePath("password");
        QFile password(file);
        QVERIFY(password.open(QIODevice::WriteOnly) && password.write("wrong\n") == 6);
        password.close();
        arguments += {"--user", "lab", "--password-file", file};
    }
    if (kind == "password-folder")
        arguments += {"--user", "lab", "--password-file", dir_->path()};
    const SdxRun run = RunSdx(arguments);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.err.startsWith("sdx publish: "), run.err.constData());
    QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
}

QTEST_GUILESS_MAIN(TestSdxPublish)
#include "tst_sdx_publish.moc"
