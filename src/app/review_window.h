#pragma once

// A file opened for review (review/review_file.h), in a window of its own titled with the file:
//
//   toolbar     Zoom In (Ctrl++), Zoom Out (Ctrl+-), Copy Statistics, Channels (a menu to hide
//               and show each channel), and the exports (review_exports.h); the view tools of
//               both plot windows (plot_view_tools.h) beside it: Zoom Box, Back, Reset Zoom
//               (Ctrl+0), Right Axis, and the vertical zoom
//   plot        the incoming channels across the whole file at first: against the recording's
//               seconds or its wall clock, or the frame number for a data log or a capture (its
//               time axis greyed); each pixel column
//               shows the least and the greatest value of its frames, so no spike is lost; the
//               wheel zooms and a drag pans, the Left and Right keys on the plot pan by a quarter
//               of the view; the recording's marks and the line's losses and returns are labelled
//               lines; the legend beside it names each channel in the live plot's colours, and
//               a click on an entry hides or shows the channel; a recording's sent frames are
//               curves of their own ("Sent: Setpoint", lighter, each value held until the next),
//               hidden at first, in the legend and the Channels menu after the incoming ones
//   statistics  per shown channel over every frame in view, exact (not over the drawn columns): the
//               frames, least, greatest, mean, standard deviation and peak to peak, as a table a
//               screen reader reads and as text to copy
//   status      what the file held: frames, unusable frames, dropped bytes, sent frames, and a
//               notice when the file was cut short; at its right the time axis (time_axis.h)
//   replay      opened from View > Review Recording, a bar at the foot replays the file into the
//               main window's displays, plot and traffic monitor (replay_bar.h: Play/Pause
//               Alt+P, Stop Alt+T, Speed Alt+S, Position Alt+N), its words in the status bar;
//               closing the window stops it
//
// The view is a range of frames; everything drawn is read back from the file for that range. The
// values' range follows what is drawn until a box or a vertical zoom fixes it; Reset Zoom frees it
// again. Channels of different size are read together on a second value axis rather than in
// stacked plots, as in the live plot (plot_view_tools.h says why).

#include "plot_library.h"
#include "review/review_file.h"

#include <QMainWindow>

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <vector>

class QLabel;

namespace sdx {

class ChannelLegendItem;
class PlotCanvas;
class PlotViewTools;
class RangeStatisticsTable;
class TimeAxisChoice;

class ReviewWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit ReviewWindow(ReviewFile file, QWidget *parent = nullptr);

    const ReviewFile &file() const { return file_; }
    // The frames in view: [first, end).
    std::uint64_t viewFirst() const { return first_; }
    std::uint64_t viewEnd() const { return end_; }
    void setView(std::uint64_t first, std::uint64_t end);
    // By this factor around the view's middle: below 1 zooms in.
    void zoom(double factor);
    // By this share of the view: negative towards the start.
    void pan(double share);
    void resetZoom();
    // The statistics as tab-separated text, a heading line first.
    QString statisticsText() const;
    QString statusText() const;
    bool channelShown(std::size_t channel) const { return !hidden_.test(channel); }
    void setChannelShown(std::size_t channel, bool shown);
    PlotViewTools *viewTools() const { return tools_; }
    RangeStatisticsTable *statisticsTable() const { return statistics_; }
    PlotCanvas *plot() const { return plot_; }
    // The legend entry of a channel that the file holds values of; nullptr otherwise.
    ChannelLegendItem *legendItem(std::size_t channel) const { return legendItems_.at(channel); }
    // The same for the values sent in a slot, drawn on graph kSlotCount + slot.
    ChannelLegendItem *sentLegendItem(std::size_t slot) const { return sentItems_.at(slot); }
    bool sentShown(std::size_t slot) const { return sentShown_.test(slot); }
    void setSentShown(std::size_t slot, bool shown);

    TimeAxisChoice *timeAxis() const { return timeAxis_; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void buildToolBar();
    void buildPlot();
    void draw();
    void showStatistics();
    void followAxis();
    void buildViewTools();
    void buildLegend();
    void applyColours();
    void fitValues(const std::array<QCPRange, 2> &extremes, const std::array<bool, 2> &any);
    void useRightAxis();
    void drawSent(std::array<QCPRange, 2> &extremes, std::array<bool, 2> &any);
    void legendClicked(QCPAbstractLegendItem *item);
    QString legendName(const QString &name) const;
    void useTimeAxis();

    ReviewFile file_;
    PlotCanvas *plot_ = nullptr;
    RangeStatisticsTable *statistics_ = nullptr;
    PlotViewTools *tools_ = nullptr;
    std::array<ChannelLegendItem *, kSlotCount> legendItems_{};
    std::array<QAction *, kSlotCount> shownActions_{};
    std::bitset<kSlotCount> hidden_;
    std::array<ChannelLegendItem *, kSlotCount> sentItems_{};
    std::array<QAction *, kSlotCount> sentActions_{};
    std::bitset<kSlotCount> sentShown_;
    // The values' ranges (left, right) a zoom fixed; none while they follow what is drawn.
    std::optional<std::array<QCPRange, 2>> fixedValues_;
    QLabel *status_ = nullptr;
    TimeAxisChoice *timeAxis_ = nullptr;
    std::uint64_t first_ = 0;
    std::uint64_t end_ = 0;
    std::vector<ReviewColumn> columns_;
    bool drawing_ = false;
};

} // namespace sdx
