#pragma once

// What both plot windows (the live plot, a review) offer for looking into their picture, on a
// toolbar of its own beside the window's:
//
//   Zoom Box (Alt+Z, a toggle)   while on, a drag over the plot draws a box and the plot zooms to
//                                it; while off, Ctrl+drag does the same and a plain drag pans
//   Back (Alt+Left)              undoes the last zoom or pan, one step at a time
//   Reset Zoom (Ctrl+0)          the window's own first view: in the live plot the live view of
//                                the span, in a review the whole file; Back undoes it too
//   Right Axis (Alt+G, a menu)   the channels drawn against a second value axis on the right
//   Shift+wheel, Ctrl+Shift+Up and Ctrl+Shift+Down zoom the values (around the cursor, or the
//                                middle), on both value axes at once
//
// Channels of very different size share the picture by a second value axis rather than stacked
// plots: the time axis, the cursor, the marks, the legend and the box zoom stay one, and a small
// window keeps its height for the curves instead of dividing it among up to ten plots.
//
// The tools know the plot's axes, not what the window shows: the window tells them how to read
// and restore its view (Hooks), and they keep the views for Back (at most kMostSteps). A mouse
// gesture (a drag, a run of wheel turns) is one step.

#include "plot/channel_history.h"
#include "plot_library.h"

#include <QObject>

#include <bitset>
#include <chrono>
#include <functional>
#include <vector>

class QAction;
class QMainWindow;
class QMenu;
class QToolBar;

namespace sdx {

// A window's view as the tools keep it. Each window says what its time is (seconds, or frames).
struct SavedPlotView {
    QCPRange time;
    QCPRange values;
    QCPRange rightValues;
    // The values' range is the user's, not fitted to the curves.
    bool fixedValues = false;
    // The live plot: the picture stands still.
    bool still = false;
    friend bool operator==(const SavedPlotView &a, const SavedPlotView &b)
    {
        return a.time == b.time && a.values == b.values && a.rightValues == b.rightValues
               && a.fixedValues == b.fixedValues && a.still == b.still;
    }
};

class PlotViewTools : public QObject {
    Q_OBJECT

public:
    static constexpr std::size_t kMostSteps = 100;
    static constexpr double kValueZoom = 0.8;
    // Wheel turns closer together than this are one step for Back.
    static constexpr std::chrono::milliseconds kWheelStep{600};

    struct Hooks {
        std::function<SavedPlotView()> current;
        std::function<void(const SavedPlotView &)> restore;
        // The window's first view.
        std::function<void()> reset;
        // Before the tools set the axes: the range of the values becomes the user's, and with a
        // new time range too (a box) the live picture stands still.
        std::function<void(bool timeToo)> fix;
        // After the tools set the axes: the window draws what they now show.
        std::function<void()> changed;
    };

    PlotViewTools(QCustomPlot *plot, QMainWindow *window, Hooks hooks);

    QToolBar *toolBar() const { return bar_; }
    QAction *boxAction() const { return box_; }
    QAction *backAction() const { return back_; }
    QAction *resetAction() const { return reset_; }

    // The window changes the view by itself (a key, a button): Back returns to the view before.
    void record();
    bool canGoBack() const { return !steps_.empty(); }
    void back();
    void reset();
    // Zooms the values by factor (below 1: in) around `at`, on each value axis in use.
    void zoomValues(double factor, std::optional<QPointF> at = std::nullopt);
    // Zooms to a box given in pixels of the plot.
    void zoomToBox(const QRect &pixels);

    std::bitset<kChannels> onRightAxis() const { return right_; }
    void setOnRightAxis(std::size_t channel, bool right);
    // The names in the Right Axis menu; a channel without a name is left out of it.
    void setChannelNames(const std::vector<QString> &names);

Q_SIGNALS:
    void rightAxisChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool inPlot(const QPointF &at) const;
    void pressed(QMouseEvent *event);
    void released();
    void wheeled(QWheelEvent *event);
    void updateActions();

    QCustomPlot *plot_;
    Hooks hooks_;
    QToolBar *bar_ = nullptr;
    QAction *box_ = nullptr;
    QAction *back_ = nullptr;
    QAction *reset_ = nullptr;
    QMenu *rightMenu_ = nullptr;
    std::vector<SavedPlotView> steps_;
    std::bitset<kChannels> right_;
    // A press over the plot recorded a step that the release may find left the view as it was.
    bool pressRecorded_ = false;
    std::chrono::steady_clock::time_point lastWheel_{};
};

} // namespace sdx
