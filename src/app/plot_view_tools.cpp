/*
 * Zooming for the plot window, with a way back: a toolbar, two value zoom keys, a drawn box and
 * the wheel. Each way of changing the view first records the current one on a stack of steps, then
 * changes the axes and reports through the hooks, through which the owner also supplies and
 * restores whole views. An event filter sees the mouse before the plot does, so a step holds the
 * view from before the plot's own pan or zoom. The choice of channels for the right axis is kept
 * here too and announced by a signal.
 */
#include "plot_view_tools.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QToolBar>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace sdx {

namespace {

// A box narrower or lower than this many pixels keeps that axis as it was: a drag along the time
// axis zooms time alone.
constexpr int kSmallestBox = 6;
// One notch of a wheel.
constexpr double kNotch = 120;

// Pixels grow downwards while values normally grow upwards, so the two ends are sorted after the
// conversion and the caller may pass them in either order.
QCPRange rangeBetween(const QCPAxis *axis, int a, int b)
{
    const double from = axis->pixelToCoord(a);
    const double to = axis->pixelToCoord(b);
    return {std::min(from, to), std::max(from, to)};
}

} // namespace

PlotViewTools::PlotViewTools(QCustomPlot *plot, QMainWindow *window, Hooks hooks)
    : QObject(window), plot_(plot), hooks_(std::move(hooks))
{
    bar_ = new QToolBar(QStringLiteral("View tools"), window);
    bar_->setObjectName(QStringLiteral("viewToolBar"));
    bar_->setMovable(false);
    bar_->setFloatable(false);
    bar_->setContextMenuPolicy(Qt::PreventContextMenu);
    // A row of its own, so that neither toolbar is cut short in a window of the first size.
    window->addToolBarBreak();
    window->addToolBar(bar_);

    box_ = bar_->addAction(QStringLiteral("&Zoom Box"));
    box_->setObjectName(QStringLiteral("zoomBoxAction"));
    box_->setCheckable(true);
    box_->setToolTip(QStringLiteral("While on, a drag over the plot zooms to the box drawn; "
                                    "Ctrl+drag does so at any time"));
    back_ = bar_->addAction(QStringLiteral("&Back"));
    back_->setObjectName(QStringLiteral("zoomBackAction"));
    back_->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Left));
    back_->setToolTip(QStringLiteral("Undo the last zoom or move (Alt+Left)"));
    reset_ = bar_->addAction(QStringLiteral("Reset Zoo&m"));
    reset_->setObjectName(QStringLiteral("resetZoom"));
    reset_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
    reset_->setToolTip(QStringLiteral("Back to the first view (Ctrl+0)"));

    rightMenu_ = new QMenu(window);
    rightMenu_->setObjectName(QStringLiteral("rightAxisMenu"));
    QAction *right = bar_->addAction(QStringLiteral("Ri&ght Axis"));
    right->setObjectName(QStringLiteral("rightAxisAction"));
    right->setMenu(rightMenu_);
    right->setToolTip(QStringLiteral("Draw channels against a value axis of their own, on the "
                                     "right"));
    if (auto *button = qobject_cast<QToolButton *>(bar_->widgetForAction(right)))
        button->setPopupMode(QToolButton::InstantPopup);
    // One entry for each channel, in channel order: setOnRightAxis and setChannelNames find an
    // entry by its position, so nothing else may be put into this menu. An entry stays hidden
    // until its channel gets a name.
    for (std::size_t k = 0; k < kChannels; ++k) {
        QAction *entry = rightMenu_->addAction(QStringLiteral("Value %1").arg(k + 1));
        entry->setCheckable(true);
        entry->setVisible(false);
        connect(entry, &QAction::toggled, this,
                [this, k](bool checked) { setOnRightAxis(k, checked); });
    }

    // An icon text set explicitly keeps its "&" on the tool button, which gives the button its Alt
    // key; one derived from the action's text would lose it. With tab focus the buttons can be
    // reached by keyboard, while a click leaves the focus where it was.
    for (QAction *action : bar_->actions()) {
        action->setIconText(action->text());
        if (QWidget *button = bar_->widgetForAction(action))
            button->setFocusPolicy(Qt::TabFocus);
    }

    const auto valueKey
        = [this, window](const QString &text, const QString &name, Qt::Key key, double factor) {
              auto *action = new QAction(text, window);
              action->setObjectName(name);
              action->setShortcut(QKeyCombination(Qt::CTRL | Qt::SHIFT, key));
              connect(action, &QAction::triggered, this, [this, factor] { zoomValues(factor); });
              // These actions are on no toolbar or menu; adding them to the window is what makes
              // their shortcuts work.
              window->addAction(action);
          };
    valueKey(QStringLiteral("Zoom In Vertically"), QStringLiteral("zoomValuesIn"), Qt::Key_Up,
             kValueZoom);
    valueKey(QStringLiteral("Zoom Out Vertically"), QStringLiteral("zoomValuesOut"), Qt::Key_Down,
             1 / kValueZoom);

    connect(back_, &QAction::triggered, this, &PlotViewTools::back);
    connect(reset_, &QAction::triggered, this, &PlotViewTools::reset);
    connect(plot_->selectionRect(), &QCPSelectionRect::accepted, this,
            [this](const QRect &rect, QMouseEvent *) { zoomToBox(rect); });
    plot_->installEventFilter(this);
    updateActions();
}

// To be called before a change, since it stores the view as it is now. A view equal to the newest
// step is not stored twice, and at kMostSteps the oldest step makes room.
void PlotViewTools::record()
{
    const SavedPlotView now = hooks_.current();
    if (!steps_.empty() && steps_.back() == now)
        return;
    if (steps_.size() == kMostSteps)
        steps_.erase(steps_.begin());
    steps_.push_back(now);
    updateActions();
}

void PlotViewTools::back()
{
    if (steps_.empty())
        return;
    const SavedPlotView view = steps_.back();
    steps_.pop_back();
    hooks_.restore(view);
    updateActions();
}

// The view is recorded before the reset, so that Back can undo it, and compared with the result
// afterwards.
void PlotViewTools::reset()
{
    record();
    hooks_.reset();
    // A reset that changed nothing is no step.
    if (!steps_.empty() && steps_.back() == hooks_.current())
        steps_.pop_back();
    updateActions();
}

// Scales the value axes around the pixel position given, so that the value under the pointer stays
// in place, or around each axis's own centre without one. The same pixel is converted on each axis
// separately, as the two have different scales. The time axis is left alone, which is why fix gets
// false.
void PlotViewTools::zoomValues(double factor, std::optional<QPointF> at)
{
    record();
    hooks_.fix(false);
    for (QCPAxis *axis : {plot_->yAxis, plot_->yAxis2}) {
        if (axis == plot_->yAxis2 && right_.none())
            continue;
        const double centre = at ? axis->pixelToCoord(at->y()) : axis->range().center();
        axis->scaleRange(factor, centre);
    }
    hooks_.changed();
}

// Zooms to the box, each direction judged by itself: a box 200 pixels wide and 3 high changes only
// the time, and one of 4 by 3 changes nothing and records no step. The step is recorded and the
// range fixed before an axis moves.
void PlotViewTools::zoomToBox(const QRect &pixels)
{
    const QRect box = pixels.normalized();
    const bool time = box.width() >= kSmallestBox;
    const bool values = box.height() >= kSmallestBox;
    if (!time && !values)
        return;
    record();
    hooks_.fix(time);
    if (time)
        plot_->xAxis->setRange(rangeBetween(plot_->xAxis, box.left(), box.right()));
    if (values) {
        plot_->yAxis->setRange(rangeBetween(plot_->yAxis, box.bottom(), box.top()));
        if (right_.any())
            plot_->yAxis2->setRange(rangeBetween(plot_->yAxis2, box.bottom(), box.top()));
    }
    hooks_.changed();
}

// Serves the menu and callers alike. right_ is set first and the entry is ticked with its signals
// blocked, so one change gives one rightAxisChanged; setting what is already set gives none.
void PlotViewTools::setOnRightAxis(std::size_t channel, bool right)
{
    if (right_.test(channel) == right)
        return;
    right_.set(channel, right);
    QAction *entry = rightMenu_->actions().at(qsizetype(channel));
    {
        const QSignalBlocker blocker(entry);
        entry->setChecked(right);
    }
    Q_EMIT rightAxisChanged();
}

// A channel with an empty name, or beyond the end of the list, has its entry hidden but not
// removed, which keeps the positions. "&" is doubled because a menu would take a single one as a
// key mark: "A&B" is stored as "A&&B" and shown as "A&B".
void PlotViewTools::setChannelNames(const std::vector<QString> &names)
{
    const QList<QAction *> entries = rightMenu_->actions();
    for (std::size_t k = 0; k < kChannels; ++k) {
        QAction *entry = entries.at(qsizetype(k));
        const QString name = k < names.size() ? names[k] : QString();
        entry->setVisible(!name.isEmpty());
        QString text = name;
        entry->setText(text.replace(u'&', QStringLiteral("&&")));
    }
}

bool PlotViewTools::inPlot(const QPointF &at) const
{
    return plot_->axisRect()->rect().contains(at.toPoint());
}

bool PlotViewTools::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != plot_)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        pressed(static_cast<QMouseEvent *>(event));
        break;
    case QEvent::MouseButtonRelease:
        // Queued: the plot takes the release (the end of a drag, a box) after this filter.
        QMetaObject::invokeMethod(this, &PlotViewTools::released, Qt::QueuedConnection);
        break;
    case QEvent::Wheel: {
        auto *wheel = static_cast<QWheelEvent *>(event);
        // Returning true keeps the event from the plot, which would otherwise handle the same turn
        // as well.
        if (wheel->modifiers().testFlag(Qt::ShiftModifier)) {
            wheeled(wheel);
            return true;
        }
        // With its range zoom off the plot does not zoom on the wheel, so there is no step to
        // record.
        if (!plot_->interactions().testFlag(QCP::iRangeZoom))
            break;
        const auto now = std::chrono::steady_clock::now();
        // Turns that follow each other within kWheelStep count as one zoom, undone by one Back.
        // lastWheel_ moves with each turn, so a long run stays one step as long as its pauses are
        // short.
        if (now - lastWheel_ > kWheelStep)
            record();
        lastWheel_ = now;
        break;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

// A box with the tool on or Ctrl held; else whatever the plot does with a press (a pan).
void PlotViewTools::pressed(QMouseEvent *event)
{
    const bool inside = event->button() == Qt::LeftButton && inPlot(event->position());
    const bool boxing
        = inside && (box_->isChecked() || event->modifiers().testFlag(Qt::ControlModifier));
    // Set before the plot handles this press: srmCustom makes it draw a box and only report it,
    // which leads to zoomToBox, while srmNone leaves the drag to the plot.
    plot_->setSelectionRectMode(boxing ? QCP::srmCustom : QCP::srmNone);
    // The step is provisional: a click without a drag leaves the view as it was, and released then
    // takes the step away again. A box needs none here, as zoomToBox records its own.
    pressRecorded_ = inside && !boxing;
    if (pressRecorded_)
        record();
}

void PlotViewTools::released()
{
    if (pressRecorded_ && !steps_.empty() && steps_.back() == hooks_.current()) {
        steps_.pop_back();
        updateActions();
    }
    pressRecorded_ = false;
}

void PlotViewTools::wheeled(QWheelEvent *event)
{
    // The sideways turn counts when there is no upright one, since some platforms report
    // Shift+wheel that way. A delta of 120 is one notch and 60 is half a notch; as the factor is a
    // power of the notches, two halves zoom as far as one whole.
    const QPoint delta = event->angleDelta();
    const double notches = (delta.y() != 0 ? delta.y() : delta.x()) / kNotch;
    if (notches == 0)
        return;
    const auto now = std::chrono::steady_clock::now();
    // Within a run the step is already recorded, so the axes are scaled directly; the first turn
    // of a run goes through zoomValues, which records it.
    if (now - lastWheel_ <= kWheelStep && !steps_.empty()) {
        hooks_.fix(false);
        for (QCPAxis *axis : {plot_->yAxis, plot_->yAxis2})
            axis->scaleRange(std::pow(kValueZoom, notches),
                             axis->pixelToCoord(event->position().y()));
        hooks_.changed();
    } else {
        zoomValues(std::pow(kValueZoom, notches), event->position());
    }
    lastWheel_ = now;
}

void PlotViewTools::updateActions()
{
    // Has to follow each change of steps_, or Back would be offered with nothing to undo.
    back_->setEnabled(!steps_.empty());
}

} // namespace sdx
