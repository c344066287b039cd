#pragma once

// The recording the review benchmarks open: rows of ten values at a fixed rate, written by the
// recorder's own row code, as a sensor's readings in hundredths.

#include "record/csv_format.h"

#include <QFile>
#include <QString>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>

namespace sdx::bench {

// The value of channel c in row n: hundredths, as a sensor's readings have them.
inline float ReviewValueAt(std::uint64_t n, std::size_t c)
{
    return std::round(std::sin(double(n) * 0.0007 + double(c)) * 10000.0 * double(c + 1)) / 100.0f;
}

inline bool WriteReviewRecording(const QString &path, std::uint64_t rows, std::uint64_t rate)
{
    const sdx::RecordStart start = sdx::RecordStart::now();
    sdx::CsvRows text(start);
    std::string out = sdx::CsvHeader(sdx::ChannelNames{}).toStdString();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    std::array<float, sdx::kSlotCount> values{};
    for (std::uint64_t n = 0; n < rows; ++n) {
        for (std::size_t c = 0; c < values.size(); ++c)
            values[c] = ReviewValueAt(n % 65536, c);
        text.appendFrame(out, sdx::Direction::Received, values,
                         start.line + std::chrono::microseconds(n * 1'000'000 / rate));
        if (out.size() >= (std::size_t{4} << 20)) {
            if (file.write(out.data(), qint64(out.size())) != qint64(out.size()))
                return false;
            out.clear();
        }
    }
    return file.write(out.data(), qint64(out.size())) == qint64(out.size());
}

} // namespace sdx::bench
