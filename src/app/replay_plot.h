#pragma once

// The plot of a replay. While the shown line (shown_line.h) shows a replay, its frames go into a
// channel history of their own, drawn by a plot window of its own that takes the live window's
// place (where it stood, with its span, range and hidden channels) and is titled "Plot - Serial
// Data Exchange - Replay of run.csv". The live history keeps every live frame meanwhile; when the
// replay ends or stops, the live window comes back in the same place, and the replay's history
// goes. View > Plot during a replay opens the replay's window.

#include "plot/channel_history.h"
#include "protocol/received_stream.h"
#include "record/csv_format.h"

#include <QObject>

#include <functional>
#include <memory>

namespace sdx {

class PlotWindow;
class Prompts;
class WindowHost;

class ReplayPlot : public QObject, public FrameListener {
    Q_OBJECT

public:
    // live: the live plot window, or nullptr before its first opening.
    ReplayPlot(WindowHost &host, Prompts &prompts, std::function<PlotWindow *()> live);
    ~ReplayPlot() override;

    // Both are there while a replay is shown.
    ChannelHistory *history() const { return history_.get(); }
    PlotWindow *window() const { return window_.get(); }
    // Shows the replay's window in the live one's place; false when no replay is shown.
    bool open();
    void framesReceived(const FrameBatch &batch) override;
    void shutDown();

private:
    void shownChanged();
    void end();

    WindowHost &host_;
    Prompts &prompts_;
    std::function<PlotWindow *()> live_;
    std::unique_ptr<ChannelHistory> history_;
    RecordStart historyStart_;
    std::unique_ptr<PlotWindow> window_;
    bool listening_ = false;
};

} // namespace sdx
