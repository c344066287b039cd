#include "protocol/value_codec.h"

#include <QTest>

#include <bit>

using namespace sdx;

class TestValueCodec : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void workedValuesEncodeAndDecode_data();
    void workedValuesEncodeAndDecode();
};

void TestValueCodec::workedValuesEncodeAndDecode_data()
{
    QTest::addColumn<float>("value");
    QTest::addColumn<QByteArray>("group");
    QTest::newRow("0.0") << 0.0f << QByteArray::fromHex("0000000000");
    QTest::newRow("1.0") << 1.0f << QByteArray::fromHex("0000007c03");
    QTest::newRow("-1.0") << -1.0f << QByteArray::fromHex("0000007c0b");
    QTest::newRow("1.5") << 1.5f << QByteArray::fromHex("0000007e03");
    QTest::newRow("-2.5") << -2.5f << QByteArray::fromHex("000000010c");
    QTest::newRow("100.0") << 100.0f << QByteArray::fromHex("0000201604");
    QTest::newRow("0.1") << 0.1f << QByteArray::fromHex("4d19336e03");
    QTest::newRow("-0.0") << -0.0f << QByteArray::fromHex("0000000008");
}

void TestValueCodec::workedValuesEncodeAndDecode()
{
    QFETCH(float, value);
    QFETCH(QByteArray, group);
    ValueGroup bytes{};
    FloatToBytes(bytes, value);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(bytes.data()), 5), group);
    QCOMPARE(std::bit_cast<quint32>(BytesToFloat(bytes)), std::bit_cast<quint32>(value));
}

QTEST_GUILESS_MAIN(TestValueCodec)
#include "tst_value_codec.moc"
