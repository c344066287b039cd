#include "plot_window.h"

#include "channel_legend_item.h"
#include "core/inert_text.h"
#include "plot_canvas.h"
#include "plot_colours.h"
#include "plot_view_tools.h"
#include "time_axis.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>

#include <algorithm>
#include <bit>
#include <cmath>

namespace sdx {

namespace {

static_assert(kCurveCount == kChannels);

const QString kNoValue = QStringLiteral("\u2013");
// The lines reach a little beyond both edges, so that they run off the plot and not end short.
constexpr int kRangeMarginDivisor = 50;
constexpr std::chrono::milliseconds kSpreadLimit(50);
constexpr std::chrono::milliseconds kValueRefresh(200);
constexpr double kLiveStepPixels = 12;
// How much later than due the timer draws when no frame came to do it.
constexpr int kFollowMs = 15;
// The automatic range leaves this much room above and below the values, and is only made
// tighter once they fill less than kRefitBelow of it, so that it does not follow every wiggle.
constexpr double kRoom = 0.08;
constexpr double kRefitBelow = 0.5;
// A legend name is cut short beyond about this many characters.
constexpr int kLongestName = 32;

// Shows numbers in their shortest form, in the user's locale.
class LimitBox : public QDoubleSpinBox {
public:
    explicit LimitBox(QWidget *parent) : QDoubleSpinBox(parent)
    {
        setDecimals(9);
        setRange(-1e30, 1e30);
        setKeyboardTracking(false);
        setButtonSymbols(QAbstractSpinBox::NoButtons);
        setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("-1.234568e+07")) + 12);
    }

protected:
    QString textFromValue(double value) const override { return locale().toString(value, 'g', 7); }
};

} // namespace

PlotWindow::PlotWindow(ChannelHistory &history, Prompts &prompts, QWidget *parent)
    : QMainWindow(parent), history_(history), prompts_(prompts), clock_(RecordStart::now()),
      origin_(clock_.line)
{
    setWindowTitle(QStringLiteral("Plot - Serial Data Exchange"));
    buildToolBar();
    buildPlot();
    buildViewTools();
    useTimeAxis();
    for (std::size_t k = 0; k < kChannels; ++k) {
        names_[k] = QStringLiteral("Value %1").arg(k + 1);
        shownNames_[k] = names_[k];
    }
    applyColours();
    // Always there, so that the plot keeps its height when a message comes or goes.
    stateLabel_ = new QLabel(QStringLiteral("Live"), this);
    stateLabel_->setObjectName(QStringLiteral("stateLabel"));
    statusBar()->addPermanentWidget(stateLabel_);
    wire();
    useMouse();
    showValueLimits();
    resize(900, 540);
    redraw_.setSingleShot(true);
}

// QWidget's destructor, which runs after this window's members are gone, still closes the window
// and so takes the focus from the box that has it: a limit box then reports its edit as finished.
// No part of the window may reach it by then.
PlotWindow::~PlotWindow()
{
    for (QObject *part : findChildren<QObject *>())
        disconnect(part, nullptr, this, nullptr);
    redraw_.stop();
}

void PlotWindow::buildToolBar()
{
    QToolBar *bar = addToolBar(QStringLiteral("Plot"));
    bar->setObjectName(QStringLiteral("plotToolBar"));
    bar->setMovable(false);
    bar->setFloatable(false);
    bar->setContextMenuPolicy(Qt::PreventContextMenu);

    auto *spanLabel = new QLabel(QStringLiteral("&Span "), bar);
    bar->addWidget(spanLabel);
    spanBox_ = new ChoiceList(bar);
    spanLabel->setBuddy(spanBox_);
    spanBox_->setObjectName(QStringLiteral("spanBox"));
    spanBox_->setAccessibleName(QStringLiteral("Span"));
    for (const PlotSpan &span : kPlotSpans)
        spanBox_->addItem(QString::fromLatin1(span.text));
    spanBox_->setCurrentIndex(span_);
    bar->addWidget(spanBox_);

    pauseAction_ = bar->addAction(QStringLiteral("&Pause"));
    pauseAction_->setObjectName(QStringLiteral("pauseAction"));
    pauseAction_->setCheckable(true);
    pauseAction_->setShortcut(QKeySequence(Qt::Key_Space));
    pauseAction_->setToolTip(QStringLiteral("Stop the picture; frames are still kept (Space)"));
    clearAction_ = bar->addAction(QStringLiteral("&Clear"));
    clearAction_->setObjectName(QStringLiteral("clearAction"));
    clearAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Delete));
    clearAction_->setToolTip(QStringLiteral("Forget every frame received so far (Ctrl+Delete)"));
    bar->addSeparator();

    autoRangeAction_ = bar->addAction(QStringLiteral("&Auto range"));
    autoRangeAction_->setObjectName(QStringLiteral("autoRangeAction"));
    autoRangeAction_->setCheckable(true);
    autoRangeAction_->setChecked(true);
    autoRangeAction_->setToolTip(
        QStringLiteral("Fit the vertical range to the values shown; off, it stays fixed"));
    lowBox_ = new LimitBox(bar);
    lowBox_->setObjectName(QStringLiteral("lowBox"));
    lowBox_->setAccessibleName(QStringLiteral("Lower limit"));
    lowBox_->setToolTip(QStringLiteral("Lower limit of the fixed range"));
    highBox_ = new LimitBox(bar);
    highBox_->setObjectName(QStringLiteral("highBox"));
    highBox_->setAccessibleName(QStringLiteral("Upper limit"));
    highBox_->setToolTip(QStringLiteral("Upper limit of the fixed range"));
    lowBox_->setEnabled(false);
    highBox_->setEnabled(false);
    bar->addWidget(lowBox_);
    bar->addWidget(new QLabel(QStringLiteral(" to "), bar));
    bar->addWidget(highBox_);
    bar->addSeparator();

    exportDataAction_ = bar->addAction(QStringLiteral("Export &Data..."));
    exportDataAction_->setObjectName(QStringLiteral("exportDataAction"));
    exportDataAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    exportDataAction_->setToolTip(
        QStringLiteral("Save the shown channels and time as CSV (Ctrl+E)"));
    exportPictureAction_ = bar->addAction(QStringLiteral("Export P&icture..."));
    exportPictureAction_->setObjectName(QStringLiteral("exportPictureAction"));
    exportPictureAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E));
    exportPictureAction_->setToolTip(
        QStringLiteral("Save the picture as PNG, SVG or PDF (Ctrl+Shift+E)"));
    reachByKeyboard(bar);
}

// A toolbar's buttons take no focus and show their text without its mnemonic; here Tab reaches
// each of them in turn, and each shows and answers its Alt key.
void PlotWindow::reachByKeyboard(QToolBar *bar)
{
    for (QAction *action : bar->actions()) {
        auto *button = qobject_cast<QToolButton *>(bar->widgetForAction(action));
        if (!button)
            continue;
        action->setIconText(action->text());
        button->setFocusPolicy(Qt::TabFocus);
        button->installEventFilter(this);
    }
    // The button that opens what does not fit when the window is narrow.
    if (auto *more = bar->findChild<QToolButton *>(QStringLiteral("qt_toolbar_ext_button")))
        more->setAccessibleName(QStringLiteral("More tools"));
}

void PlotWindow::buildPlot()
{
    plot_ = new PlotCanvas(this);
    plot_->setObjectName(QStringLiteral("plot"));
    plot_->setLocale(QLocale());
    plot_->setAutoAddPlottableToLegend(false);
    // The values under the cursor follow the mouse while paused, without a button held.
    plot_->setMouseTracking(true);
    plot_->xAxis->setLabel(QStringLiteral("Time (s)"));
    plot_->yAxis->setRange(-1, 1);
    setCentralWidget(plot_);

    for (std::size_t k = 0; k < kChannels; ++k) {
        QCPGraph *graph = plot_->addGraph();
        graph->setAntialiased(true);
        graphs_[k] = graph;
    }

    // The legend beside the plot, at its top, rather than over the lines.
    static_cast<PlotCanvas *>(plot_)->putLegendBeside();
    plot_->legend->setVisible(false);

    cursorLine_ = new QCPItemStraightLine(plot_);
    cursorLine_->setPen(QPen(Qt::gray, 1, Qt::DashLine));
    cursorLine_->setVisible(false);
    cursorText_ = new QCPItemText(plot_);
    cursorText_->position->setTypeX(QCPItemPosition::ptPlotCoords);
    cursorText_->position->setTypeY(QCPItemPosition::ptAxisRectRatio);
    cursorText_->setPositionAlignment(Qt::AlignLeft | Qt::AlignTop);
    cursorText_->setPadding(QMargins(4, 2, 4, 2));
    cursorText_->setVisible(false);
    waitingText_ = new QCPItemText(plot_);
    waitingText_->position->setType(QCPItemPosition::ptAxisRectRatio);
    waitingText_->position->setCoords(0.5, 0.5);
    waitingText_->setText(QStringLiteral("No frames received yet"));
    waitingText_->setColor(Qt::gray);
}

// The palette's base under the plot, its text colour for the axes, texts and legend.
void PlotWindow::applyColours()
{
    const PlotColours colours = PlotColoursOf(palette());
    static_cast<PlotCanvas *>(plot_)->applyColours(colours);
    for (ChannelLegendItem *item : legendItems_) {
        if (item)
            item->setTextColor(colours.text);
    }
    for (std::size_t k = 0; k < kChannels; ++k)
        graphs_[k]->setPen(QPen(colours.curves[k], 1.0));
    QColor under = colours.background;
    under.setAlpha(220);
    cursorText_->setBrush(QBrush(under));
    cursorText_->setColor(colours.text);
    plot_->replot();
}

void PlotWindow::wire()
{
    connect(&redraw_, &QTimer::timeout, this, &PlotWindow::redraw);
    connect(spanBox_, &QComboBox::activated, this, &PlotWindow::setSpan);
    connect(pauseAction_, &QAction::toggled, this, &PlotWindow::setPaused);
    connect(clearAction_, &QAction::triggered, this, &PlotWindow::clear);
    connect(autoRangeAction_, &QAction::toggled, this, &PlotWindow::setAutoRange);
    connect(lowBox_, &QDoubleSpinBox::editingFinished, this, &PlotWindow::takeValueLimits);
    connect(highBox_, &QDoubleSpinBox::editingFinished, this, &PlotWindow::takeValueLimits);
    connect(exportDataAction_, &QAction::triggered, this, &PlotWindow::exportData);
    connect(exportPictureAction_, &QAction::triggered, this, &PlotWindow::exportPicture);
    connect(
        plot_, &QCustomPlot::legendClick, this,
        [this](QCPLegend *, QCPAbstractLegendItem *item, QMouseEvent *) { legendClicked(item); });
    connect(plot_, &QCustomPlot::mouseMove, this, [this](QMouseEvent *event) {
        if (!paused_)
            return;
        const QPointF at = event->position();
        if (plot_->axisRect()->rect().contains(at.toPoint()))
            moveCursor(plot_->xAxis->pixelToCoord(at.x()));
        else
            moveCursor(std::nullopt);
    });
    plot_->installEventFilter(this);
    // A pan or zoom with the mouse while paused: the history is drawn for the new range.
    connect(plot_->xAxis, qOverload<const QCPRange &>(&QCPAxis::rangeChanged), this,
            [this](const QCPRange &) {
                if (paused_ && !drawing_)
                    scheduleRedraw();
            });
    connect(plot_->yAxis, qOverload<const QCPRange &>(&QCPAxis::rangeChanged), this,
            [this](const QCPRange &) { showValueLimits(); });
}

void PlotWindow::setChannelName(std::size_t channel, const QString &name)
{
    names_.at(channel) = name;
    shownNames_.at(channel) = legendName(name);
    namedChannels_ = 0;
    scheduleRedraw();
}

// Line breaks and other control characters would break the legend's rows (the names come inert,
// and stay so whoever sets them), and a name of thousands of characters would squeeze the plot to
// a sliver.
QString PlotWindow::legendName(const QString &name) const
{
    const QFontMetrics metrics(plot_->legend->font());
    return metrics.elidedText(InertText(name.left(qsizetype(kLongestName) * 4)), Qt::ElideRight,
                              metrics.averageCharWidth() * kLongestName);
}

// Frames are drawn in the wake-up that brought them once the last drawing is a live interval
// old, so that the plot costs no wake-up of its own while frames come; the timer only stands in
// for frames that stop coming.
void PlotWindow::historyChanged()
{
    if (paused_ || !drawable())
        return;
    const int interval = liveInterval_;
    if (millisecondsSinceRedraw() >= interval) {
        if (!redraw_.isActive() || redraw_.interval() != 0)
            redraw_.start(0);
    } else if (!redraw_.isActive()) {
        redraw_.start(interval - millisecondsSinceRedraw() + kFollowMs);
    }
}

// Live, a drawing moves the picture on by about kLiveStepPixels (worked out once a drawing, since
// finding the axis rectangle walks QCustomPlot's layout), at most kSlowestLiveMs apart so that new
// values show at once, and at least kRedrawMs apart. A drawing of the window at its first size
// costs one to two milliseconds of a core, most of it Qt painting into memory that went cold
// since the last one, whatever the rate of the frames: the short span moves fast and is drawn
// up to thirty times a second, the others about seven times.
int PlotWindow::liveInterval() const
{
    const double pixels = std::max(1.0, double(plot_->axisRect()->width()));
    const double step = spanSeconds() * 1000 / pixels * kLiveStepPixels;
    return std::clamp(int(step), kRedrawMs, kSlowestLiveMs);
}

void PlotWindow::setPaused(bool paused)
{
    if (paused == paused_)
        return;
    paused_ = paused;
    {
        const QSignalBlocker blocker(pauseAction_);
        pauseAction_->setChecked(paused);
    }
    const QString text = paused ? QStringLiteral("&Resume") : QStringLiteral("&Pause");
    pauseAction_->setText(text);
    pauseAction_->setIconText(text);
    stateLabel_->setText(paused ? QStringLiteral("Paused") : QStringLiteral("Live"));
    useMouse();
    if (paused) {
        // The picture stays as it was last drawn.
        redraw_.stop();
        for (std::size_t k = 0; k < kChannels; ++k)
            pausedValues_[k] = history_.latest(k);
        statusBar()->showMessage(
            QStringLiteral("Drag to move through time, turn the wheel to zoom"));
        return;
    }
    moveCursor(std::nullopt);
    statusBar()->clearMessage();
    scheduleRedraw();
}

void PlotWindow::setSpan(int index)
{
    span_ = std::clamp(index, 0, int(kPlotSpans.size()) - 1);
    spanBox_->setCurrentIndex(span_);
    if (paused_) {
        const double right = plot_->xAxis->range().upper;
        plot_->xAxis->setRange(right - spanSeconds(), right);
    }
    scheduleRedraw();
    Q_EMIT viewChanged();
}

void PlotWindow::setChannelShown(std::size_t channel, bool shown)
{
    hidden_.set(channel, !shown);
    graphs_.at(channel)->setVisible(shown);
    scheduleRedraw();
    Q_EMIT viewChanged();
}

void PlotWindow::legendClicked(QCPAbstractLegendItem *item)
{
    const auto clicked = std::find(legendItems_.begin(), legendItems_.end(), item);
    if (clicked == legendItems_.end())
        return;
    const auto channel = std::size_t(clicked - legendItems_.begin());
    setChannelShown(channel, !channelShown(channel));
}

bool PlotWindow::autoRange() const
{
    return autoRangeAction_->isChecked();
}

void PlotWindow::setAutoRange(bool automatic)
{
    {
        const QSignalBlocker blocker(autoRangeAction_);
        autoRangeAction_->setChecked(automatic);
    }
    lowBox_->setEnabled(!automatic);
    highBox_->setEnabled(!automatic);
    useMouse();
    showValueLimits();
    scheduleRedraw();
    Q_EMIT viewChanged();
}

void PlotWindow::clear()
{
    history_.clear();
    setClock(RecordStart::now());
    pausedValues_.fill(std::nullopt);
    plot_->legend->clearItems();
    legendItems_.fill(nullptr);
    if (paused_)
        plot_->xAxis->setRange(0, spanSeconds());
    scheduleRedraw();
}

int PlotWindow::toolBarWidth() const
{
    const auto *bar = findChild<QToolBar *>(QStringLiteral("plotToolBar"));
    return bar->sizeHint().width() + 2 * bar->frameGeometry().left();
}

TimeRange PlotWindow::visibleRange() const
{
    const QCPRange range = plot_->xAxis->range();
    return {timeOf(range.lower), timeOf(range.upper)};
}

ChannelLegendItem *PlotWindow::legendItem(std::size_t channel) const
{
    return legendItems_.at(channel);
}

void PlotWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    scheduleRedraw();
}

void PlotWindow::hideEvent(QHideEvent *event)
{
    QMainWindow::hideEvent(event);
    redraw_.stop();
}

void PlotWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyColours();
    if (event->type() != QEvent::WindowStateChange)
        return;
    if (isMinimized())
        redraw_.stop();
    else
        scheduleRedraw();
}

bool PlotWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == plot_ && event->type() == QEvent::Leave && paused_)
        moveCursor(std::nullopt);
    if (watched == plot_ && event->type() == QEvent::ToolTip) {
        const auto *help = static_cast<QHelpEvent *>(event);
        showNameTip(help->pos(), help->globalPos());
        return true;
    }
    // Space presses a focused button, as it does anywhere else, rather than pausing.
    if (event->type() == QEvent::ShortcutOverride && qobject_cast<QToolButton *>(watched)
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Space
        && static_cast<QKeyEvent *>(event)->modifiers() == Qt::NoModifier) {
        event->accept();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void PlotWindow::showNameTip(const QPoint &at, const QPoint &globalAt)
{
    for (std::size_t k = 0; k < kChannels; ++k) {
        if (legendItems_[k] && legendItems_[k]->outerRect().contains(at)) {
            QToolTip::showText(globalAt, names_[k], plot_);
            return;
        }
    }
    QToolTip::hideText();
}

bool PlotWindow::drawable() const
{
    return isVisible() && !isMinimized();
}

// Before the first drawing this is the time since the clock's start, which may be longer than an
// int holds.
int PlotWindow::millisecondsSinceRedraw() const
{
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - lastRedraw_);
    return int(std::clamp<std::chrono::milliseconds::rep>(
        since.count(), 0, std::chrono::milliseconds::rep{kSlowestLiveMs} * 100));
}

void PlotWindow::scheduleRedraw()
{
    if (!drawable() || redraw_.isActive())
        return;
    redraw_.start(std::max(0, kRedrawMs - millisecondsSinceRedraw()));
}

void PlotWindow::redraw()
{
    if (!drawable())
        return;
    drawing_ = true;
    if (!paused_) {
        // The first span fills from the left; then the picture moves on with time.
        const double length = spanSeconds();
        const double right = std::max(secondsOf(LineClock::now()), length);
        plot_->xAxis->setRange(right - length, right);
    }
    const TimeRange range = visibleRange();
    drawData(range);
    drawMarks(range);
    updateLegend();
    if (autoRange()) {
        const std::bitset<kChannels> right = viewTools()->onRightAxis();
        fitValueAxis(range, plot_->yAxis, ~right);
        if (right.any())
            fitValueAxis(range, plot_->yAxis2, right);
    }
    updateStatistics(range, false);
    waitingText_->setVisible(history_.frames() == 0);
    plot_->replot();
    drawing_ = false;
    ++redraws_;
    lastRedraw_ = std::chrono::steady_clock::now();
    // Live, time moves the picture on while frames are in view and still come: once the newest
    // is kStillAfter old the picture stands, the label says when the last frame came, and the
    // next frame moves the right edge on to now, the pause in the stream shown as a gap.
    const std::optional<LineTime> newest = history_.newest();
    liveInterval_ = liveInterval();
    const bool coming = newest && LineClock::now() - *newest < kStillAfter;
    if (!paused_ && newest && *newest >= range.from && coming)
        redraw_.start(liveInterval_ + kFollowMs);
    if (!paused_)
        showLiveState(coming ? std::nullopt : newest);
}

void PlotWindow::showLiveState(std::optional<LineTime> lastFrame)
{
    const QString text = lastFrame ? QStringLiteral("Live, last frame at %1")
                                         .arg(timeAxis_->textOf(secondsOf(*lastFrame)))
                                   : QStringLiteral("Live");
    if (stateLabel_->text() != text)
        stateLabel_->setText(text);
}

// Each column gives its least and its greatest value at its start: a vertical stroke where many
// frames share a pixel, the line itself where there are few.
void PlotWindow::drawData(TimeRange range)
{
    const auto margin = (range.to - range.from) / kRangeMarginDivisor;
    const double ratio = plot_->devicePixelRatioF();
    const auto columns = std::size_t(std::max(1.0, plot_->axisRect()->width() * ratio));
    history_.reduce({range.from - margin, range.to + margin}, columns, reduction_);
    placeColumns();
    const auto channels = std::size_t(std::bit_width(history_.channelsSeen()));
    for (std::size_t k = 0; k < kChannels; ++k) {
        QVector<QCPGraphData> points;
        if (k < channels && !hidden_.test(k)) {
            points.reserve(qsizetype(reduction_.columns.size()) * 2);
            for (std::size_t i = 0; i < reduction_.columns.size(); ++i) {
                const ReducedColumn &column = reduction_.columns[i];
                if (std::isnan(column.least[k]))
                    continue;
                points.append(QCPGraphData(keys_[i], column.least[k]));
                if (column.greatest[k] != column.least[k])
                    points.append(QCPGraphData(keys_[i], column.greatest[k]));
            }
        }
        graphs_[k]->data()->set(points, true);
    }
}

// The frames of one chunk share its receive time; drawn at that time they would make a step.
// They arrived within the time since the chunk before, so they are drawn spread evenly over it
// (over kSpreadLimit at most). The exported data keeps the times as received.
void PlotWindow::placeColumns()
{
    const auto &columns = reduction_.columns;
    keys_.resize(columns.size());
    const bool frames = reduction_.columnWidth.count() == 0;
    std::size_t first = 0;
    LineClock::duration gap{};
    while (first < columns.size()) {
        std::size_t end = first + 1;
        while (frames && end < columns.size() && columns[end].start == columns[first].start)
            ++end;
        const auto count = std::int64_t(end - first);
        for (std::size_t i = first; i < end; ++i)
            keys_[i] = secondsOf(columns[i].start - gap * std::int64_t(end - 1 - i) / count);
        if (end < columns.size())
            gap = std::min<LineClock::duration>(columns[end].start - columns[first].start,
                                                kSpreadLimit);
        first = end;
    }
}

// Live, the values change at most every kValueRefresh: faster than that no one reads them, and
// a value that stays is drawn from its picture.
void PlotWindow::updateLegend()
{
    QCPLegend *legend = plot_->legend;
    const auto channels = std::size_t(std::bit_width(history_.channelsSeen()));
    bool added = false;
    for (auto k = std::size_t(legend->itemCount()); k < channels; ++k) {
        legendItems_[k] = new ChannelLegendItem(legend, graphs_[k]);
        legendItems_[k]->setTextColor(legend->textColor());
        legend->addItem(legendItems_[k]);
        added = true;
    }
    const auto now = std::chrono::steady_clock::now();
    const bool refresh = paused_ || added || now - valuesShownAt_ >= kValueRefresh;
    const std::optional<std::uint64_t> nearest
        = paused_ && cursor_ ? frameNearCursor() : std::nullopt;
    for (std::size_t k = 0; k < channels; ++k) {
        graphs_[k]->setName(shownNames_[k]);
        legendItems_[k]->setShown(!hidden_.test(k));
        if (!refresh)
            continue;
        QString text;
        if (paused_ && cursor_) {
            if (nearest) {
                const KeptFrame frame = history_.kept(*nearest);
                text = k < frame.values.size() ? formatter_.text(frame.values[k]) : kNoValue;
            } else {
                text = valueTextAt(k, timeOf(*cursor_));
            }
        } else {
            const std::optional<float> value = paused_ ? pausedValues_[k] : history_.latest(k);
            text = value ? formatter_.text(*value) : kNoValue;
        }
        legendItems_[k]->setValueText(text);
    }
    if (refresh) {
        valuesShownAt_ = now;
        QStringList spoken;
        for (std::size_t k = 0; k < channels; ++k)
            spoken.append(QStringLiteral("%1%2: %3")
                              .arg(shownNames_[k],
                                   hidden_.test(k) ? QStringLiteral(" (hidden)") : QString(),
                                   legendItems_[k]->valueText()));
        if (const QString marks = spokenMarks(); !marks.isEmpty())
            spoken.append(marks);
        static_cast<PlotCanvas *>(plot_)->setSpokenLegend(spoken.join(QStringLiteral(", ")));
        spoken_.changed(plot_);
    }
    legend->setVisible(channels > 0);
}

// The kept frame nearest to the cursor, when the frames there are kept one by one.
std::optional<std::uint64_t> PlotWindow::frameNearCursor() const
{
    const LineTime at = timeOf(*cursor_);
    if (history_.endKept() == history_.firstKept() || !history_.keepsEveryFrameFrom(at))
        return std::nullopt;
    const std::uint64_t after = history_.firstKeptFrom(at);
    if (after == history_.endKept())
        return after - 1;
    if (after > history_.firstKept()
        && at - history_.kept(after - 1).receivedAt < history_.kept(after).receivedAt - at)
        return after - 1;
    return after;
}

// Where the frames are no longer kept one by one, the cursor shows the column's extremes.
QString PlotWindow::valueTextAt(std::size_t channel, LineTime t) const
{
    const auto &columns = reduction_.columns;
    auto after = std::upper_bound(columns.begin(), columns.end(), t,
                                  [](LineTime at, const ReducedColumn &c) { return at < c.start; });
    if (after == columns.begin())
        return kNoValue;
    const ReducedColumn &column = *std::prev(after);
    if (std::isnan(column.least[channel]))
        return kNoValue;
    if (column.least[channel] == column.greatest[channel])
        return formatter_.text(column.least[channel]);
    return formatter_.text(column.least[channel]) + QStringLiteral(" \u2026 ")
           + formatter_.text(column.greatest[channel]);
}

void PlotWindow::fitValueAxis(TimeRange range, QCPAxis *axis, std::bitset<kChannels> shown)
{
    double least = std::numeric_limits<double>::infinity();
    double greatest = -least;
    const auto channels = std::size_t(std::bit_width(history_.channelsSeen()));
    for (const ReducedColumn &column : reduction_.columns) {
        if (column.start > range.to || column.start + reduction_.columnWidth < range.from)
            continue;
        for (std::size_t k = 0; k < channels; ++k) {
            if (hidden_.test(k) || !shown.test(k) || std::isnan(column.least[k]))
                continue;
            least = std::min<double>(least, column.least[k]);
            greatest = std::max<double>(greatest, column.greatest[k]);
        }
    }
    if (!(least <= greatest))
        return;
    double size = greatest - least;
    if (size == 0)
        size = std::max(std::abs(greatest), 1.0) * 0.2;
    const QCPRange current = axis->range();
    const double room = size * kRoom / 2;
    if (current.lower <= least - room && greatest + room <= current.upper
        && size >= kRefitBelow * current.size())
        return;
    const double middle = least + (greatest - least) / 2;
    const double half = size * (0.5 + kRoom);
    axis->setRange(middle - half, middle + half);
}

void PlotWindow::showValueLimits()
{
    const QCPRange range = plot_->yAxis->range();
    const QSignalBlocker low(lowBox_);
    const QSignalBlocker high(highBox_);
    lowBox_->setValue(range.lower);
    highBox_->setValue(range.upper);
}

void PlotWindow::takeValueLimits()
{
    const double low = lowBox_->value();
    const double high = highBox_->value();
    if (!(low < high)) {
        statusBar()->showMessage(QStringLiteral("The lower limit must be below the upper limit."),
                                 5000);
        showValueLimits();
        return;
    }
    plot_->yAxis->setRange(low, high);
    scheduleRedraw();
    Q_EMIT viewChanged();
}

PlotView PlotWindow::view() const
{
    const QCPRange range = plot_->yAxis->range();
    return {span_, autoRange(), range.lower, range.upper, hidden_};
}

void PlotWindow::setView(const PlotView &view)
{
    setSpan(view.span);
    setAutoRange(view.autoRange);
    if (!view.autoRange && view.lower < view.upper) {
        plot_->yAxis->setRange(view.lower, view.upper);
        showValueLimits();
    }
    for (std::size_t k = 0; k < kChannels; ++k)
        setChannelShown(k, !view.hidden.test(k));
}

// The mouse moves time only while paused, and the values too while the range is fixed.
void PlotWindow::useMouse()
{
    const bool fixed = !autoRange();
    Qt::Orientations moves;
    if (paused_)
        moves = fixed ? Qt::Horizontal | Qt::Vertical : Qt::Horizontal;
    else if (fixed)
        moves = Qt::Vertical;
    plot_->setInteraction(QCP::iRangeDrag, moves != Qt::Orientations());
    plot_->setInteraction(QCP::iRangeZoom, moves != Qt::Orientations());
    plot_->axisRect()->setRangeDrag(moves);
    plot_->axisRect()->setRangeZoom(moves);
}

void PlotWindow::moveCursor(std::optional<double> seconds)
{
    cursor_ = seconds;
    cursorLine_->setVisible(seconds.has_value());
    cursorText_->setVisible(seconds.has_value());
    if (seconds) {
        cursorLine_->point1->setCoords(*seconds, 0);
        cursorLine_->point2->setCoords(*seconds, 1);
        cursorText_->position->setCoords(*seconds, 0);
        cursorText_->setText(timeAxis_->textOf(*seconds));
    }
    scheduleRedraw();
}

double PlotWindow::spanSeconds() const
{
    return std::chrono::duration<double>(kPlotSpans[std::size_t(span_)].length).count();
}

double PlotWindow::secondsOf(LineTime t) const
{
    return std::chrono::duration<double>(t - origin_).count();
}

LineTime PlotWindow::timeOf(double seconds) const
{
    return origin_
           + std::chrono::duration_cast<LineClock::duration>(
               std::chrono::duration<double>(seconds));
}

} // namespace sdx
