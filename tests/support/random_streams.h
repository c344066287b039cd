#pragma once

// Random byte streams for the tests of what reads the line in chunks (the assembler, the traffic
// monitor's marking): well-formed frames, frames of a wrong length, frames cut short by the next
// start byte and garbage between frames, together with the frames that the receiver must deliver
// for them; and the ways to cut a stream into chunks.

#include "protocol/frame_format.h"
#include "protocol/value_codec.h"

#include <QByteArray>
#include <QList>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

#include <bit>

namespace sdx::test {

struct Stream {
    QByteArray bytes;
    QStringList frames; // "-" for an unusable frame, else the hex bit patterns of its values
};

class StreamMaker {
public:
    explicit StreamMaker(QRandomGenerator &random) : random_(random) {}

    Stream make(int segments)
    {
        Stream stream;
        for (int i = 0; i < segments; ++i) {
            switch (random_.bounded(6)) {
            case 0:
                wrongLength(stream);
                break;
            case 1:
                cutShort(stream);
                break;
            case 2:
                garbage(stream);
                break;
            default:
                goodFrame(stream);
            }
        }
        return stream;
    }

private:
    QByteArray sevenBitBytes(int count)
    {
        QByteArray out(count, Qt::Uninitialized);
        for (char &byte : out)
            byte = char(random_.bounded(0x80));
        return out;
    }

    void goodFrame(Stream &stream)
    {
        const int groups = random_.bounded(int(kMaxGroups) + 1);
        QStringList patterns;
        stream.bytes += char(kFrameStart);
        for (int i = 0; i < groups; ++i) {
            // Any pattern, NaNs and infinities included: the receiver passes the bits through.
            const quint32 bits = random_.generate();
            ValueGroup group{};
            FloatToBytes(group, std::bit_cast<float>(bits));
            stream.bytes.append(reinterpret_cast<const char *>(group.data()),
                                qsizetype(kGroupSize));
            patterns << QString::number(bits, 16);
        }
        stream.bytes += char(kFrameEnd);
        stream.frames << (groups == 0 ? QStringLiteral("-") : patterns.join(u' '));
    }

    void wrongLength(Stream &stream)
    {
        int length = 0;
        do
            length = 1 + random_.bounded(120);
        while (length % int(kGroupSize) == 0 && length <= int(kMaxPayload));
        stream.bytes += char(kFrameStart) + sevenBitBytes(length) + char(kFrameEnd);
        stream.frames << QStringLiteral("-");
    }

    // A frame whose end never came: the start byte of the good frame after it ends it.
    void cutShort(Stream &stream)
    {
        stream.bytes += char(kFrameStart) + sevenBitBytes(random_.bounded(70));
        stream.frames << QStringLiteral("-");
        goodFrame(stream);
    }

    // Between frames anything but a start byte; end bytes included.
    void garbage(Stream &stream)
    {
        const int count = random_.bounded(100);
        for (int i = 0; i < count; ++i) {
            const int byte = random_.bounded(8) == 0 ? kFrameEnd : random_.bounded(kFrameStart);
            stream.bytes += char(byte);
        }
    }

    QRandomGenerator &random_;
};

// Any bytes, with frame bytes far more often than chance would give them.
inline QByteArray RandomBytes(QRandomGenerator &random, int count)
{
    QByteArray out(count, Qt::Uninitialized);
    for (char &byte : out) {
        switch (random.bounded(8)) {
        case 0:
            byte = char(kFrameStart);
            break;
        case 1:
            byte = char(kFrameEnd);
            break;
        default:
            byte = char(random.bounded(256));
        }
    }
    return out;
}

inline QList<QByteArray> ByteByByte(const QByteArray &bytes)
{
    QList<QByteArray> chunks;
    for (char byte : bytes)
        chunks << QByteArray(1, byte);
    return chunks;
}

// Cuts of 0 to about two frames' length, empty chunks included.
inline QList<QByteArray> RandomCuts(const QByteArray &bytes, QRandomGenerator &random)
{
    QList<QByteArray> chunks;
    for (qsizetype at = 0; at < bytes.size();) {
        const qsizetype size = random.bounded(2 * int(kMaxFrameSize));
        chunks << bytes.mid(at, size);
        at += size;
    }
    return chunks;
}

} // namespace sdx::test
