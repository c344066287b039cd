#include "view_statistics.h"

#include <QLocale>

#include <bitset>
#include <cmath>
#include <limits>

namespace sdx {

namespace {

// Sums of the deviations from each channel's first value, which keeps the sum of squares exact
// enough for values far from zero. Each value costs a few operations without a branch (one that
// cannot be drawn adds nothing), where a running mean costs a division: the plot may go over a
// million frames several times a second.
struct Sums {
    std::array<double, kChannels> shift{};
    std::array<double, kChannels> sum{};
    std::array<double, kChannels> squares{};
    std::array<std::uint64_t, kChannels> frames{};
    std::array<float, kChannels> least{};
    std::array<float, kChannels> greatest{};

    Sums()
    {
        least.fill(std::numeric_limits<float>::infinity());
        greatest.fill(-std::numeric_limits<float>::infinity());
    }

    // Frames of all ten values, most of them, in a loop of fixed length the compiler unrolls.
    void take(std::span<const float> values)
    {
        if (values.size() == kChannels)
            takeFirst(values.data(), kChannels);
        else
            takeFirst(values.data(), values.size());
    }

    void takeFirst(const float *values, std::size_t count)
    {
        for (std::size_t k = 0; k < count; ++k) {
            const float value = values[k];
            const bool drawable = std::fabs(value) <= std::numeric_limits<float>::max();
            const double d = drawable ? double(value) - shift[k] : 0.0;
            sum[k] += d;
            squares[k] += d * d;
            frames[k] += drawable ? 1 : 0;
            least[k] = drawable && value < least[k] ? value : least[k];
            greatest[k] = drawable && value > greatest[k] ? value : greatest[k];
        }
    }

    ChannelStatistics statistics(std::size_t k) const
    {
        ChannelStatistics out;
        out.frames = frames[k];
        if (frames[k] == 0)
            return out;
        out.least = least[k];
        out.greatest = greatest[k];
        const double n = double(frames[k]);
        out.mean = shift[k] + sum[k] / n;
        out.squares = std::max(0.0, squares[k] - sum[k] * sum[k] / n);
        return out;
    }
};

ShownStatistics exactly(const ChannelHistory &history, TimeRange range)
{
    const std::uint64_t first = history.firstKeptFrom(range.from);
    const std::uint64_t end = history.firstKeptFrom(range.to + std::chrono::nanoseconds(1));
    Sums sums;
    // Each channel's first drawable value is its shift.
    std::bitset<kChannels> shifted;
    for (std::uint64_t i = first; i < end && !shifted.all(); ++i) {
        const std::span<const float> values = history.kept(i).values;
        for (std::size_t k = 0; k < values.size(); ++k) {
            if (!shifted.test(k) && std::isfinite(values[k])) {
                sums.shift[k] = values[k];
                shifted.set(k);
            }
        }
    }
    for (std::uint64_t i = first; i < end; ++i)
        sums.take(history.kept(i).values);
    ShownStatistics shown;
    shown.statistics.frames = end - first;
    for (std::size_t k = 0; k < kChannels; ++k)
        shown.statistics.channels[k] = sums.statistics(k);
    return shown;
}

ShownStatistics overColumns(const ChannelHistory &history, TimeRange range, const Reduction &drawn)
{
    ShownStatistics shown;
    shown.spreadKnown = false;
    shown.note = QStringLiteral("The view reaches back past the newest %1 frames, the ones kept "
                                "one by one: frames, least and greatest are over the drawn columns "
                                "(whole buckets of time), mean and deviation are not known.")
                     .arg(QLocale().toString(qulonglong(history.frameCapacity())));
    for (const ReducedColumn &column : drawn.columns) {
        // The drawing reaches a little beyond the view at both ends.
        if (column.start > range.to || column.start + drawn.columnWidth < range.from)
            continue;
        shown.statistics.frames += column.frames;
        for (std::size_t k = 0; k < kChannels; ++k) {
            if (std::isnan(column.least[k]))
                continue;
            ChannelStatistics &channel = shown.statistics.channels[k];
            if (channel.frames == 0) {
                channel.least = column.least[k];
                channel.greatest = column.greatest[k];
            }
            channel.least = std::min(channel.least, column.least[k]);
            channel.greatest = std::max(channel.greatest, column.greatest[k]);
            channel.frames += column.frames;
        }
    }
    return shown;
}

} // namespace

ShownStatistics StatisticsInView(const ChannelHistory &history, TimeRange range,
                                 const Reduction &drawn)
{
    if (history.keepsEveryFrameFrom(range.from))
        return exactly(history, range);
    return overColumns(history, range, drawn);
}

} // namespace sdx
