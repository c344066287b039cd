// The review window's legend, colours, channels and view tools (review_window.h).

#include "channel_legend_item.h"
#include "core/inert_text.h"
#include "plot_canvas.h"
#include "plot_colours.h"
#include "plot_view_tools.h"
#include "review_window.h"

#include <QMenu>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace sdx {

namespace {

// Room above and below the values drawn while the range follows them.
constexpr double kRoom = 0.05;

// What a recording's heading names the sent values by: its outgoing part where the incoming and
// the outgoing names differ ("Temperature (in) / Setpoint (out)").
QString SentName(const QString &heading)
{
    // Both markers must be present. For "Temperature (in) / Setpoint (out)" the split is at 11,
    // the markers are 8 and 6 long, and of the 33 characters mid(19, 8) leaves "Setpoint".
    const QString in = QStringLiteral(" (in) / ");
    const QString out = QStringLiteral(" (out)");
    const qsizetype split = heading.indexOf(in);
    if (split >= 0 && heading.endsWith(out))
        return heading.mid(split + in.size(), heading.size() - split - in.size() - out.size());
    // A heading without both parts names the incoming and the sent values alike, so it is used
    // whole.
    return heading;
}

// A legend name is cut short beyond about this many characters, as in the live plot.
constexpr int kLongestName = 32;

// A menu takes a lone & as the mark of its shortcut letter; doubled, it is shown as itself, so a
// channel named "R&D" reads "R&D" in the menu.
QString EntryText(QString name)
{
    return name.replace(u'&', QStringLiteral("&&"));
}

} // namespace

// Needs the tool bar named "reviewToolBar" and the entries made by buildLegend(): a slot without
// an entry gets no name in the tools and no line in the Channels menu.
void ReviewWindow::buildViewTools()
{
    PlotViewTools::Hooks hooks;
    // A saved view keeps its time range as the frame numbers first_ and end_, whatever the time
    // axis displays, and notes whether the value ranges were fixed.
    hooks.current = [this] {
        return SavedPlotView{QCPRange(double(first_), double(end_)), plot_->yAxis->range(),
                             plot_->yAxis2->range(), fixedValues_.has_value(), false};
    };
    // The value ranges are settled before the view moves, so that fitValues() finds them for the
    // new view. A view saved while the ranges followed the data frees them again, and its stored
    // ranges go unused.
    hooks.restore = [this](const SavedPlotView &view) {
        if (view.fixedValues)
            fixedValues_ = std::array{view.values, view.rightValues};
        else
            fixedValues_.reset();
        setView(std::uint64_t(view.time.lower), std::uint64_t(view.time.upper));
    };
    hooks.reset = [this] {
        resetZoom();
    };
    // Shared by the two hooks below, which outlive this call: fix notes whether the time range is
    // changed too, and changed reads that note.
    auto timeChanged = std::make_shared<bool>(false);
    hooks.fix = [timeChanged](bool timeToo) {
        *timeChanged = timeToo;
    };
    hooks.changed = [this, timeChanged] {
        // Whatever ranges the axes have now become the fixed ones, on both sides, so that the next
        // fitValues() keeps them instead of returning to the extremes of the data.
        fixedValues_ = std::array{plot_->yAxis->range(), plot_->yAxis2->range()};
        if (*timeChanged)
            followAxis();
        else
            draw();
    };
    tools_ = new PlotViewTools(plot_, this, std::move(hooks));
    connect(tools_, &PlotViewTools::rightAxisChanged, this, &ReviewWindow::useRightAxis);

    // One name per slot, empty where the file holds no values, so that an index in this list is
    // still the slot number.
    std::vector<QString> names;
    for (std::size_t k = 0; k < kSlotCount; ++k)
        names.push_back(legendItems_[k] ? file_.channelNames()[k] : QString());
    tools_->setChannelNames(names);

    auto *bar = findChild<QToolBar *>(QStringLiteral("reviewToolBar"));
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("channelsMenu"));
    QAction *channels = bar->addAction(QStringLiteral("C&hannels"));
    channels->setObjectName(QStringLiteral("channelsAction"));
    channels->setToolTip(QStringLiteral("Hide or show each channel"));
    channels->setMenu(menu);
    // Without this a tool button opens its menu only when held down; now a plain click does.
    if (auto *button = qobject_cast<QToolButton *>(bar->widgetForAction(channels)))
        button->setPopupMode(QToolButton::InstantPopup);
    for (std::size_t k = 0; k < kSlotCount; ++k) {
        if (!legendItems_[k])
            continue;
        QAction *entry = menu->addAction(EntryText(file_.channelNames()[k]));
        entry->setCheckable(true);
        // Checked before the signal is connected, so that building the menu does not call
        // setChannelShown() and draw for each channel.
        entry->setChecked(true);
        connect(entry, &QAction::toggled, this, [this, k](bool on) { setChannelShown(k, on); });
        shownActions_[k] = entry;
    }
    for (std::size_t k = 0; k < kSlotCount; ++k) {
        if (!sentItems_[k])
            continue;
        // Left unchecked, as sentShown_ starts empty and the sent curves start hidden.
        QAction *entry = menu->addAction(
            EntryText(QStringLiteral("Sent: ") + SentName(file_.channelNames()[k])));
        entry->setCheckable(true);
        connect(entry, &QAction::toggled, this, [this, k](bool on) { setSentShown(k, on); });
        sentActions_[k] = entry;
    }
    // Runs last so that it covers the Channels action as well. An icon text that QAction derives
    // itself loses its &, so the text is set explicitly to keep the Alt shortcuts. Buttons in a
    // tool bar take no focus by default; TabFocus lets the Tab key reach them without a click
    // moving the focus.
    for (QAction *action : bar->actions()) {
        action->setIconText(action->text());
        if (QWidget *button = bar->widgetForAction(action))
            button->setFocusPolicy(Qt::TabFocus);
    }
}

// On one line, and cut short when long: the whole name is in the Channels menu.
QString ReviewWindow::legendName(const QString &name) const
{
    // Cut twice: to 128 characters (32 * 4) first, which bounds the work on a very long name, then
    // by width to 32 average characters of the legend's font. A name in narrow letters can so show
    // more than 32.
    const QFontMetrics metrics(plot_->legend->font());
    return metrics.elidedText(InertText(name.left(qsizetype(kLongestName) * 4)), Qt::ElideRight,
                              metrics.averageCharWidth() * kLongestName);
}

// The legend beside the plot, as in the live plot, for the channels the file holds values of.
void ReviewWindow::buildLegend()
{
    // Otherwise each addGraph() below would put an entry of QCustomPlot's own into the legend.
    plot_->setAutoAddPlottableToLegend(false);
    QCPLegend *legend = plot_->legend;
    // The graphs were made with entries of QCustomPlot's own.
    legend->clearItems();
    plot_->putLegendBeside();
    // A channel without a value in the whole file gets no entry, and neither does any channel if
    // the file cannot be read. Its pointer stays null, which the other methods check before use.
    const Result<RangeStatistics> whole = file_.statistics(0, file_.frames());
    for (std::size_t k = 0; k < kSlotCount; ++k) {
        if (!whole || whole->channels[k].frames == 0)
            continue;
        plot_->graph(int(k))->setName(legendName(file_.channelNames()[k]));
        legendItems_[k] = new ChannelLegendItem(legend, plot_->graph(int(k)));
        legendItems_[k]->setShowsValue(false);
        legend->addItem(legendItems_[k]);
    }
    // The slots that were sent at least once. A frame with a count of 3 sets the bits (1 << 3) - 1
    // = 0b111, slots 0 to 2.
    std::bitset<kSlotCount> sentSlots;
    for (const ReviewSent &sent : file_.sent())
        sentSlots |= std::bitset<kSlotCount>((1u << sent.count) - 1);
    // A graph is added for every slot, sent or not, because drawSent(), setSentShown() and
    // applyColours() find it at kSlotCount + slot. The incoming channels' graphs must already be
    // there, or these indices shift.
    for (std::size_t k = 0; k < kSlotCount; ++k) {
        QCPGraph *graph = plot_->addGraph();
        graph->setName(legendName(QStringLiteral("Sent: ") + SentName(file_.channelNames()[k])));
        graph->setAntialiased(false);
        graph->setVisible(false);
        if (!sentSlots.test(k))
            continue;
        sentItems_[k] = new ChannelLegendItem(legend, graph);
        sentItems_[k]->setShowsValue(false);
        sentItems_[k]->setShown(false);
        legend->addItem(sentItems_[k]);
    }
    legend->setVisible(legend->itemCount() > 0);
    connect(
        plot_, &QCustomPlot::legendClick, this,
        [this](QCPLegend *, QCPAbstractLegendItem *item, QMouseEvent *) { legendClicked(item); });
    // Comes after all graphs and entries are made, as it sets the pen of each graph and the text
    // colour of each entry.
    applyColours();
}

void ReviewWindow::legendClicked(QCPAbstractLegendItem *item)
{
    const auto channel = std::find(legendItems_.begin(), legendItems_.end(), item);
    if (channel != legendItems_.end()) {
        const auto k = std::size_t(channel - legendItems_.begin());
        setChannelShown(k, !channelShown(k));
    }
    const auto sent = std::find(sentItems_.begin(), sentItems_.end(), item);
    if (sent != sentItems_.end()) {
        const auto k = std::size_t(sent - sentItems_.begin());
        setSentShown(k, !sentShown(k));
    }
}

// The sent values in view, each held until the next was sent: from the last one sent before the
// view to the last one in it.
void ReviewWindow::drawSent(std::array<QCPRange, 2> &extremes, std::array<bool, 2> &any)
{
    const std::vector<ReviewSent> &sent = file_.sent();
    const QCPRange view = plot_->xAxis->range();
    // Both searches rely on the sent frames being in order of position. With frames at 10, 20 and
    // 30 and a view from 15 to 25, this finds 20 and steps back to 10, whose value still holds at
    // the left edge; the end is then 30, so 10 and 20 are drawn.
    auto first
        = std::lower_bound(sent.begin(), sent.end(), view.lower,
                           [](const ReviewSent &frame, double at) { return frame.position < at; });
    if (first != sent.begin())
        --first;
    const auto end
        = std::upper_bound(first, sent.end(), view.upper,
                           [](double at, const ReviewSent &frame) { return at < frame.position; });
    const std::bitset<kSlotCount> right = tools_->onRightAxis();
    for (std::size_t k = 0; k < kSlotCount; ++k) {
        QCPGraph *graph = plot_->graph(int(kSlotCount + k));
        // useRightAxis() moves only the incoming graphs; a sent curve joins the side of its slot
        // here.
        graph->setValueAxis(right.test(k) ? plot_->yAxis2 : plot_->yAxis);
        QVector<double> keys;
        QVector<double> values;
        // A hidden slot ends up with empty data and leaves the extremes alone, so it cannot
        // stretch the value range.
        if (sentShown_.test(k)) {
            const std::size_t side = right.test(k) ? 1 : 0;
            for (auto frame = first; frame != end; ++frame) {
                const float value = frame->values[k];
                // Frames too short for this slot, and values that are not finite, are passed over:
                // the value before them is held on.
                if (k >= frame->count || !std::isfinite(value))
                    continue;
                // Held until the next: a step at each one sent.
                if (!values.isEmpty()) {
                    // A value of 1 sent at 10 and 2 sent at 20 give the points (10, 1), (20, 1)
                    // and (20, 2).
                    keys.append(frame->position);
                    values.append(values.back());
                }
                keys.append(frame->position);
                values.append(double(value));
                // Until any[side] is set the extremes hold nothing usable, so the first value
                // starts the range rather than widening it.
                if (!any[side])
                    extremes[side] = QCPRange(value, value);
                extremes[side].expand(double(value));
                any[side] = true;
            }
        }
        // True says that the keys are already in order. Sorting them could swap the two points of
        // a step, which share a key.
        graph->setData(keys, values, true);
    }
}

// Reached from the legend and from the menu, and keeps curve, legend entry and menu entry in step
// whichever was used.
void ReviewWindow::setSentShown(std::size_t slot, bool shown)
{
    sentShown_.set(slot, shown);
    plot_->graph(int(kSlotCount + slot))->setVisible(shown);
    if (sentItems_[slot])
        sentItems_[slot]->setShown(shown);
    if (QAction *entry = sentActions_[slot]) {
        // Without the blocker, setChecked() would emit toggled, call this method again and draw
        // twice.
        const QSignalBlocker blocker(entry);
        entry->setChecked(shown);
    }
    // The points of a sent curve are gathered only while it is shown, so showing it needs a new
    // draw.
    draw();
}

// The palette's base under the plot, its text colour for the axes, and the live plot's curves.
void ReviewWindow::applyColours()
{
    const PlotColours colours = PlotColoursOf(palette());
    plot_->applyColours(colours);
    for (std::size_t k = 0; k < kSlotCount; ++k) {
        plot_->graph(int(k))->setPen(QPen(colours.curves[k], 1.0));
        // In steps, one pixel wide: a wider or a dashed pen costs several times a whole file's
        // drawing of every other curve.
        plot_->graph(int(kSlotCount + k))->setPen(QPen(colours.curves[k].lighter(130), 1.0));
        for (ChannelLegendItem *item : {legendItems_[k], sentItems_[k]}) {
            if (item)
                item->setTextColor(colours.text);
        }
    }
}

void ReviewWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    // plot_ is null until the plot is built, and a palette change can arrive earlier.
    if (event->type() == QEvent::PaletteChange && plot_) {
        applyColours();
        draw();
    }
}

void ReviewWindow::fitValues(const std::array<QCPRange, 2> &extremes,
                             const std::array<bool, 2> &any)
{
    const std::array<QCPAxis *, 2> axes{plot_->yAxis, plot_->yAxis2};
    for (std::size_t side = 0; side < axes.size(); ++side) {
        // Fixed ranges win over the data. A side on which nothing was drawn keeps the range it
        // had.
        if (fixedValues_) {
            axes[side]->setRange((*fixedValues_)[side]);
        } else if (any[side]) {
            // Values from 0 to 10 get a room of 0.5 and an axis from -0.5 to 10.5. For a channel
            // steady at 5, the 1e-9 still leaves a range of some width.
            const double room = extremes[side].size() * kRoom + 1e-9;
            axes[side]->setRange(extremes[side].lower - room, extremes[side].upper + room);
        }
    }
}

void ReviewWindow::useRightAxis()
{
    const std::bitset<kSlotCount> right = tools_->onRightAxis();
    for (std::size_t k = 0; k < kSlotCount; ++k)
        plot_->graph(int(k))->setValueAxis(right.test(k) ? plot_->yAxis2 : plot_->yAxis);
    plot_->yAxis2->setVisible(right.any());
    QStringList names;
    for (std::size_t k = 0; k < kSlotCount; ++k) {
        if (right.test(k))
            names.append(file_.channelNames()[k]);
    }
    plot_->yAxis2->setLabel(names.join(QStringLiteral(", ")));
    // A fixed right axis starts again from the left one's range, so a channel moved across stays
    // at the height where it was drawn.
    if (fixedValues_)
        (*fixedValues_)[1] = (*fixedValues_)[0];
    draw();
}

void ReviewWindow::setChannelShown(std::size_t channel, bool shown)
{
    // This set holds the hidden channels, so that all start shown; sentShown_ is the other way
    // round, so that sent curves start hidden.
    hidden_.set(channel, !shown);
    plot_->graph(int(channel))->setVisible(shown);
    if (legendItems_[channel])
        legendItems_[channel]->setShown(shown);
    if (QAction *entry = shownActions_[channel]) {
        const QSignalBlocker blocker(entry);
        entry->setChecked(shown);
    }
    draw();
}

} // namespace sdx
