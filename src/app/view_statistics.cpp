#include "view_statistics.h"

#include <QLocale>

#include <cmath>

namespace sdx {

namespace {

// Sums of the deviations from the channel's first value, which keeps the sum of squares exact
// enough for values far from zero, and costs a multiply-add per value where a running mean costs
// a division.
struct Sums {
    std::uint64_t frames = 0;
    float least = 0;
    float greatest = 0;
    double shift = 0;
    double sum = 0;
    double squares = 0;

    void take(float value)
    {
        if (!std::isfinite(value))
            return;
        if (frames == 0) {
            least = greatest = value;
            shift = value;
        }
        least = std::min(least, value);
        greatest = std::max(greatest, value);
        const double d = double(value) - shift;
        sum += d;
        squares += d * d;
        ++frames;
    }

    ChannelStatistics statistics() const
    {
        ChannelStatistics out;
        out.frames = frames;
        if (frames == 0)
            return out;
        out.least = least;
        out.greatest = greatest;
        const double n = double(frames);
        out.mean = shift + sum / n;
        out.squares = std::max(0.0, squares - sum * sum / n);
        return out;
    }
};

ShownStatistics exactly(const ChannelHistory &history, TimeRange range)
{
    const std::uint64_t first = history.firstKeptFrom(range.from);
    const std::uint64_t end = history.firstKeptFrom(range.to + std::chrono::nanoseconds(1));
    std::array<Sums, kChannels> sums{};
    for (std::uint64_t i = first; i < end; ++i) {
        const std::span<const float> values = history.kept(i).values;
        for (std::size_t k = 0; k < values.size(); ++k)
            sums[k].take(values[k]);
    }
    ShownStatistics shown;
    shown.statistics.frames = end - first;
    for (std::size_t k = 0; k < kChannels; ++k)
        shown.statistics.channels[k] = sums[k].statistics();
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
