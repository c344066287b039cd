#pragma once

// Frames as tests write and expect them: decoded frames from values, and the bytes of a frame on
// the line.

#include "protocol/frame_format.h"
#include "protocol/value_codec.h"

#include <QByteArray>
#include <QList>

#include <initializer_list>

namespace sdx::test {

inline Frame FrameOf(std::initializer_list<float> values)
{
    Frame frame;
    for (float value : values)
        frame.append(value);
    return frame;
}

inline QByteArray Group(float value)
{
    ValueGroup group{};
    FloatToBytes(group, value);
    return QByteArray(reinterpret_cast<const char *>(group.data()), kGroupSize);
}

inline QByteArray FrameBytes(const QList<float> &values)
{
    QByteArray frame("\xFD");
    for (float value : values)
        frame += Group(value);
    return frame + "\xFF";
}

} // namespace sdx::test
