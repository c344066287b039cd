#pragma once

// The plot window: the incoming channels against the time they were received, the newest at the
// right, drawn from the channel history by QCustomPlot.
//
//   toolbar   span (1 s, 10 s, 1 min, 10 min), Pause, Clear, Auto range with the fixed limits,
//             Export Data..., Export Picture...
//   plot      time in seconds since the history began (or was cleared) across, or the wall
//             clock (Time axis in the status bar, time_axis.h), the values up; the legend beside it
//             names each channel that has had a value, with its current value, and a click on an
//             entry hides or shows the channel; the marks of the history are labelled lines
//             (mark_lines.h)
//
// Live, the right edge is now: a pause in the stream shows as a pause. Once no frame has come
// for kStillAfter the picture stands still, the right edge where it last was, and the window says
// when the last frame came; the next frame moves the picture on to now. Paused, the picture stands
// still while the history keeps filling; the mouse then pans (drag) and zooms (wheel) the time
// axis, and both axes when the range is fixed, and the legend shows the values under the cursor.
// Resume returns to now.
//
// The view tools (plot_view_tools.h) sit on a second toolbar: a box zoom (a Ctrl+drag, or a plain
// drag while Zoom Box is on) stands the picture still as Pause does, fixes the values' range and
// says so; Back undoes a zoom or a pan; Reset Zoom (Ctrl+0) returns to the live view of the span
// with the range as it was before zooming. Channels can go on a second value axis on the right,
// so that a channel of a few tenths stays readable beside one of tens. Statistics (Alt+T) shows
// the statistics of the frames in view per shown channel below the plot (view_statistics.h),
// updated with the picture at most every kStatisticsMs; Copy Statistics (Ctrl+C) copies them.
//
// Every control of the toolbar is reached with Tab and has a mnemonic; Space pauses and resumes
// (on a focused button it presses the button), Ctrl+Delete clears, Ctrl+E and Ctrl+Shift+E
// export. The plot takes its colours from the palette (plot_colours.h). A long channel name is
// shown on one line and cut short with an ellipsis in the legend, whole in its tooltip.
//
// The picture is drawn again at most every kRedrawMs, only when something changed (frames while
// live, time passing while frames are in view and still coming, a setting, the mouse while
// paused), and never while the window is hidden or minimised; live, about every twelve pixels the
// time axis moves, at least every kSlowestLiveMs. Each drawing reduces the shown range to at most
// about two points per pixel column (ChannelHistory::reduce), so its cost does not grow with the
// rate.

#include "accessible_views.h"
#include "mark_lines.h"
#include "plot/channel_history.h"
#include "prompts.h"
#include "protocol/value_text.h"
#include "record/csv_format.h"

#include <QMainWindow>
#include <QTimer>

#include <array>
#include <bitset>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QComboBox;
class QCPAbstractLegendItem;
class QCPAxis;
class QDockWidget;
class QCPGraph;
class QCPItemStraightLine;
class QCPItemText;
class QCustomPlot;
class QDoubleSpinBox;
class QLabel;
class QToolBar;

namespace sdx {

class ChannelLegendItem;
class PlotViewTools;
class RangeStatisticsTable;
struct SavedPlotView;
class TimeAxisChoice;

struct PlotSpan {
    const char *text;
    std::chrono::seconds length;
};

inline constexpr std::array<PlotSpan, 4> kPlotSpans{{{"1 s", std::chrono::seconds(1)},
                                                     {"10 s", std::chrono::seconds(10)},
                                                     {"1 min", std::chrono::seconds(60)},
                                                     {"10 min", std::chrono::seconds(600)}}};

// What the user chose to see, kept between runs (plot_preference.h).
struct PlotView {
    int span = 1;
    bool autoRange = true;
    double lower = -1;
    double upper = 1;
    std::bitset<kChannels> hidden;
    friend bool operator==(const PlotView &, const PlotView &) = default;
};

class PlotWindow : public QMainWindow {
    Q_OBJECT

public:
    static constexpr int kRedrawMs = 33;
    static constexpr int kSlowestLiveMs = 150;
    static constexpr int kFirstSpan = 1;
    static constexpr std::chrono::milliseconds kStillAfter{1000};
    static constexpr std::chrono::milliseconds kStatisticsMs{250};

    PlotWindow(ChannelHistory &history, Prompts &prompts, QWidget *parent = nullptr);
    ~PlotWindow() override;

    // The legend's name of the channel.
    void setChannelName(std::size_t channel, const QString &name);
    // The history took frames.
    void historyChanged();

    bool paused() const { return paused_; }
    void setPaused(bool paused);
    int span() const { return span_; }
    void setSpan(int index);
    bool channelShown(std::size_t channel) const { return !hidden_.test(channel); }
    void setChannelShown(std::size_t channel, bool shown);
    bool autoRange() const;
    void setAutoRange(bool automatic);
    PlotView view() const;
    void setView(const PlotView &view);
    // The legend's name of a channel as drawn: on one line, cut short when long.
    QString shownName(std::size_t channel) const { return shownNames_.at(channel); }
    // Empties the history; the time axis starts again at zero.
    void clear();
    void exportData();
    void exportPicture();

    // The time range on the axis, as shown by the last drawing.
    TimeRange visibleRange() const;
    LineTime origin() const { return origin_; }
    // When the history began, on both clocks: the time axis counts from there, and the clock
    // of the export and of the axis is told as a recording started then tells it.
    const RecordStart &clock() const { return clock_; }
    void setClock(RecordStart clock);
    TimeAxisChoice *timeAxis() const { return timeAxis_; }
    // The marks drawn by the last drawing.
    const MarkLines &markLines() const { return *markLines_; }
    QCustomPlot *plot() const { return plot_; }
    // The legend entry of a channel that has had a value; nullptr otherwise.
    ChannelLegendItem *legendItem(std::size_t channel) const;
    // The width that shows every control of the toolbar.
    int toolBarWidth() const;
    // How often the picture was drawn.
    int redraws() const { return redraws_; }
    PlotViewTools *viewTools() const { return tools_; }
    RangeStatisticsTable *statisticsTable() const { return statistics_; }
    // The statistics as tab-separated text, as Copy Statistics copies them.
    QString statisticsText();

Q_SIGNALS:
    // The span, the range or a channel's visibility was changed.
    void viewChanged();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildToolBar();
    void reachByKeyboard(QToolBar *bar);
    void buildPlot();
    void buildViewTools();
    SavedPlotView currentView() const;
    void restoreView(const SavedPlotView &view);
    void resetZoom();
    void fixView(bool timeToo);
    void useRightAxis();
    void updateStatistics(TimeRange range, bool now);
    void applyColours();
    QString legendName(const QString &name) const;
    void showNameTip(const QPoint &at, const QPoint &globalAt);
    void wire();

    bool drawable() const;
    int millisecondsSinceRedraw() const;
    int liveInterval() const;
    void scheduleRedraw();
    void redraw();
    // "Live", or when the last frame came once frames stopped coming.
    void showLiveState(std::optional<LineTime> lastFrame);
    void drawData(TimeRange range);
    void drawMarks(TimeRange range);
    QString spokenMarks() const;
    void placeColumns();
    void updateLegend();
    void fitValueAxis(TimeRange range, QCPAxis *axis, std::bitset<kChannels> channels);
    void showValueLimits();
    void takeValueLimits();
    void useMouse();
    void useTimeAxis();
    void moveCursor(std::optional<double> seconds);
    QString valueTextAt(std::size_t channel, LineTime t) const;
    std::optional<std::uint64_t> frameNearCursor() const;
    void legendClicked(QCPAbstractLegendItem *item);
    FileRequest exportRequest(const QString &title, const QString &suffix,
                              const QStringList &filters) const;

    double spanSeconds() const;
    double secondsOf(LineTime t) const;
    LineTime timeOf(double seconds) const;

    ChannelHistory &history_;
    Prompts &prompts_;
    ValueFormatter formatter_;
    RecordStart clock_;
    LineTime origin_;
    Reduction reduction_;
    // Where each column of the reduction is drawn, in seconds.
    std::vector<double> keys_;
    std::array<QString, kChannels> names_;
    std::array<QString, kChannels> shownNames_;
    std::bitset<kChannels> hidden_;
    int span_ = kFirstSpan;
    bool paused_ = false;
    // The values the legend shows while paused and the cursor is not over the plot.
    std::array<std::optional<float>, kChannels> pausedValues_{};
    std::optional<double> cursor_;
    QString lastPath_;

    QTimer redraw_;
    std::chrono::steady_clock::time_point lastRedraw_{};
    std::chrono::steady_clock::time_point valuesShownAt_{};
    int redraws_ = 0;
    int liveInterval_ = kRedrawMs;
    bool drawing_ = false;

    QCustomPlot *plot_ = nullptr;
    std::array<QCPGraph *, kChannels> graphs_{};
    std::array<ChannelLegendItem *, kChannels> legendItems_{};
    QCPItemStraightLine *cursorLine_ = nullptr;
    QCPItemText *cursorText_ = nullptr;
    QCPItemText *waitingText_ = nullptr;
    QComboBox *spanBox_ = nullptr;
    QAction *pauseAction_ = nullptr;
    QAction *clearAction_ = nullptr;
    QAction *autoRangeAction_ = nullptr;
    QDoubleSpinBox *lowBox_ = nullptr;
    QDoubleSpinBox *highBox_ = nullptr;
    QAction *exportDataAction_ = nullptr;
    QAction *exportPictureAction_ = nullptr;
    QLabel *stateLabel_ = nullptr;
    TimeAxisChoice *timeAxis_ = nullptr;
    std::unique_ptr<MarkLines> markLines_;
    std::vector<DrawnMark> drawnMarks_;
    SpokenChanges spoken_;

    PlotViewTools *tools_ = nullptr;
    // The view before the first zoom since the last reset.
    std::unique_ptr<SavedPlotView> beforeZoom_;
    QDockWidget *statisticsDock_ = nullptr;
    RangeStatisticsTable *statistics_ = nullptr;
    std::chrono::steady_clock::time_point statisticsAt_{};
    std::size_t namedChannels_ = 0;
};

} // namespace sdx
