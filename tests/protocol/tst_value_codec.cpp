#include "protocol/value_codec.h"

#include <QTest>

#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

using namespace sdx;

namespace {

ValueGroup groupFromHex(const char *hex)
{
    const QByteArray bytes = QByteArray::fromHex(hex);
    Q_ASSERT(bytes.size() == qsizetype(kGroupSize));
    ValueGroup group{};
    for (std::size_t i = 0; i < kGroupSize; ++i)
        group[i] = std::uint8_t(bytes[qsizetype(i)]);
    return group;
}

// What a group must satisfy for one bit pattern; nullptr when it does.
const char *faultOf(std::uint32_t bits)
{
    ValueGroup group{};
    FloatToBytes(group, std::bit_cast<float>(bits));
    for (std::size_t i = 0; i < 4; ++i) {
        if (group[i] > 0x7F)
            return "a byte above 0x7F";
    }
    if (group[4] > 0x0F)
        return "byte 4 above 0x0F";
    if (bool(group[4] & 0x08) != bool(bits & 0x80000000u))
        return "bit 3 of byte 4 is not the sign";
    if (std::bit_cast<std::uint32_t>(BytesToFloat(group)) != bits)
        return "a different pattern after decoding";
    return nullptr;
}

// Patterns for the round trip: the edges of every sign and exponent (zeros, denormals, the
// infinities, quiet and signalling NaNs with their extreme payloads), every combination of the
// edge values of the four seven-bit pieces under each top nibble, and a stride through the rest.
std::vector<std::uint32_t> roundTripPatterns()
{
    std::vector<std::uint32_t> patterns;
    const std::uint32_t mantissas[]
        = {0, 1, 2, 0x155555, 0x2AAAAA, 0x3FFFFF, 0x400000, 0x400001, 0x7FFFFE, 0x7FFFFF};
    for (std::uint32_t signAndExponent = 0; signAndExponent < 0x200; ++signAndExponent) {
        for (std::uint32_t mantissa : mantissas)
            patterns.push_back(signAndExponent << 23 | mantissa);
    }
    const std::uint32_t pieces[] = {0, 1, 0x3F, 0x40, 0x7E, 0x7F};
    for (std::uint32_t top = 0; top < 16; ++top)
        for (std::uint32_t p3 : pieces)
            for (std::uint32_t p2 : pieces)
                for (std::uint32_t p1 : pieces)
                    for (std::uint32_t p0 : pieces)
                        patterns.push_back(top << 28 | p3 << 21 | p2 << 14 | p1 << 7 | p0);
    // An odd stride, so that the low bits vary from one pattern to the next.
    constexpr std::uint64_t kStride = 997;
    for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += kStride)
        patterns.push_back(std::uint32_t(bits));
    patterns.push_back(0xFFFFFFFFu);
    return patterns;
}

} // namespace

class TestValueCodec : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void workedValuesEncodeAndDecode_data();
    void workedValuesEncodeAndDecode();
    void bitPatternsRoundTripWithSevenBitBytes();
    void decodingIgnoresHighBitsOfByteFour_data();
    void decodingIgnoresHighBitsOfByteFour();
    void bytesAboveSevenBitsDecodeByTheirLow32BitSum_data();
    void bytesAboveSevenBitsDecodeByTheirLow32BitSum();
};

void TestValueCodec::workedValuesEncodeAndDecode_data()
{
    QTest::addColumn<float>("value");
    QTest::addColumn<QByteArray>("group");
    QTest::newRow("0.0") << 0.0f << QByteArray::fromHex("0000000000");
    QTest::newRow("-0.0") << -0.0f << QByteArray::fromHex("0000000008");
    QTest::newRow("1.0") << 1.0f << QByteArray::fromHex("0000007c03");
    QTest::newRow("-1.0") << -1.0f << QByteArray::fromHex("0000007c0b");
    QTest::newRow("1.5") << 1.5f << QByteArray::fromHex("0000007e03");
    QTest::newRow("-2.5") << -2.5f << QByteArray::fromHex("000000010c");
    QTest::newRow("100.0") << 100.0f << QByteArray::fromHex("0000201604");
    QTest::newRow("0.1") << 0.1f << QByteArray::fromHex("4d19336e03");
    QTest::newRow("+inf") << std::numeric_limits<float>::infinity()
                          << QByteArray::fromHex("0000007c07");
    QTest::newRow("largest float")
        << std::numeric_limits<float>::max() << QByteArray::fromHex("7f7f7f7b07");
    QTest::newRow("smallest denormal")
        << std::numeric_limits<float>::denorm_min() << QByteArray::fromHex("0100000000");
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

// Each byte stays below 0x80 (so a group never holds a frame byte), bit 3 of byte 4 is the sign,
// and the group decodes to the same bits, NaNs included.
void TestValueCodec::bitPatternsRoundTripWithSevenBitBytes()
{
    for (std::uint32_t bits : roundTripPatterns()) {
        if (const char *fault = faultOf(bits))
            QFAIL(qPrintable(QStringLiteral("pattern %1: %2")
                                 .arg(bits, 8, 16, QLatin1Char('0'))
                                 .arg(QLatin1String(fault))));
    }
}

void TestValueCodec::decodingIgnoresHighBitsOfByteFour_data()
{
    QTest::addColumn<QByteArray>("group");
    QTest::addColumn<quint32>("bits");
    QTest::newRow("bit 4 set on 1.0") << QByteArray("0000007c13") << quint32(0x3F800000);
    QTest::newRow("bits 4-7 set on 1.0") << QByteArray("0000007cf3") << quint32(0x3F800000);
    QTest::newRow("bits 4-7 set on -1.0") << QByteArray("0000007cfb") << quint32(0xBF800000);
    QTest::newRow("sign bit alone is -0.0") << QByteArray("0000000008") << quint32(0x80000000);
    QTest::newRow("high bits alone are 0.0") << QByteArray("00000000f0") << quint32(0);
}

void TestValueCodec::decodingIgnoresHighBitsOfByteFour()
{
    QFETCH(QByteArray, group);
    QFETCH(quint32, bits);
    QCOMPARE(std::bit_cast<quint32>(BytesToFloat(groupFromHex(group.constData()))), bits);
}

// Groups that no encoder makes: bytes 0-3 enter with all eight bits, so they overlap the next
// piece and the sum can carry into bit 31 or past it. Any five bytes decode to some float.
void TestValueCodec::bytesAboveSevenBitsDecodeByTheirLow32BitSum_data()
{
    QTest::addColumn<QByteArray>("group");
    QTest::addColumn<quint32>("bits");
    QTest::newRow("byte 0 at 0x80 overlaps byte 1") << QByteArray("8000000000") << quint32(0x80);
    QTest::newRow("byte 2 at 0xff") << QByteArray("0000ff0000") << quint32(0xFF << 14);
    QTest::newRow("sum carries into the sign") << QByteArray("0000008007") << quint32(0x80000000);
    QTest::newRow("largest sum") << QByteArray("ffffffff07") << quint32(0x9020407F);
    QTest::newRow("largest sum with sign") << QByteArray("ffffffff0f") << quint32(0x9020407F);
    QTest::newRow("every byte 0xff") << QByteArray("ffffffffff") << quint32(0x9020407F);
    QTest::newRow("byte 3 at 0xff, sign set") << QByteArray("000000ff0f") << quint32(0x8FE00000);
}

void TestValueCodec::bytesAboveSevenBitsDecodeByTheirLow32BitSum()
{
    QFETCH(QByteArray, group);
    QFETCH(quint32, bits);
    QCOMPARE(std::bit_cast<quint32>(BytesToFloat(groupFromHex(group.constData()))), bits);
}

QTEST_GUILESS_MAIN(TestValueCodec)
#include "tst_value_codec.moc"
