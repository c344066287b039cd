/*
 * Shows the monitor's history as bytes, its counters and the state of the capture, at a limited
 * rate however fast traffic arrives. trafficArrived() draws nothing: it starts the timers and,
 * when a refresh is due, posts one catchUp() to the event loop. The timers, set slightly later
 * than due, cover the end of a burst, when no further arrival comes to do it. The view reads the
 * live history or, while paused, a snapshot, and shown() picks the same one for the detail line.
 * Arrivals are ignored while the window is hidden; showEvent() brings everything up to date.
 */
#include "traffic_monitor_window.h"

#include "accessible_views.h"
#include "hex_view.h"
#include "protocol/value_text.h"
#include "traffic_monitor.h"

#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace sdx {

namespace {

// Only a count of exactly 1 takes the singular, so 0 gives "0 bytes".
QString withUnit(std::uint64_t count, const char *one, const char *many)
{
    return count == 1 ? QStringLiteral("1 ") + QLatin1String(one)
                      : QLocale().toString(count) + u' ' + QLatin1String(many);
}

// A few seconds ago in seconds; then the frame's time of day, which stands still.
QString sinceText(std::optional<LineClock::duration> since, const QString &timeOfDay)
{
    if (!since)
        return QStringLiteral("no frame yet");
    const double seconds = std::chrono::duration<double>(*since).count();
    // A time of day no longer changes from tick to tick. A running "s ago" would count as a change
    // each time and keep the counters' timer going on a silent line.
    if (seconds < TrafficMonitorWindow::kAgoSeconds)
        return QStringLiteral("%1 s ago").arg(QLocale().toString(seconds, 'f', 1));
    return QStringLiteral("at %1").arg(timeOfDay);
}

QString legendSwatch(const QColor &colour, const QString &text, const QPalette &palette)
{
    // The text goes into rich text as it is, so it must not contain markup characters.
    return QStringLiteral("<span style=\"background-color:%1; color:%2\">&nbsp;%3&nbsp;</span>")
        .arg(colour.name(), TextOnShade(colour, palette).name(), text);
}

// The legend in the view's own colours.
QString legendText(const QPalette &palette)
{
    const HexShades shades = HexShadesFor(palette);
    return QStringList{legendSwatch(shades.goodFrameByte, QStringLiteral("FD FF"), palette)
                           + " start, end",
                       legendSwatch(shades.goodGroup, QStringLiteral("good frame"), palette),
                       legendSwatch(shades.sentFrameByte, QStringLiteral("sent"), palette),
                       legendSwatch(shades.unusable, QStringLiteral("unusable frame"), palette),
                       legendSwatch(shades.open, QStringLiteral("waiting for its end"), palette),
                       legendSwatch(shades.dropped, QStringLiteral("dropped"), palette)}
        .join(QStringLiteral("&nbsp;&nbsp; "));
}

} // namespace

TrafficMonitorWindow::TrafficMonitorWindow(TrafficMonitor &monitor)
    : QWidget(nullptr, Qt::Window), monitor_(monitor)
{
    SpeakAsWindow(this);
    setObjectName(QStringLiteral("trafficMonitor"));
    setWindowTitle(QStringLiteral("Traffic Monitor - Serial Data Exchange"));
    // An open monitor does not keep the program running once the main window has been closed.
    setAttribute(Qt::WA_QuitOnClose, false);
    // Comes before the connections and calls below, which use the widgets it makes.
    build();
    // kFollowMs beyond the refresh interval leaves an arrival time to post catchUp() first, so in
    // a steady stream the timer seldom has to fire.
    viewTimer_.setInterval(kViewRefreshMs + kFollowMs);
    viewTimer_.setSingleShot(true);
    countersTimer_.setInterval(kCountersRefreshMs + kFollowMs);
    countersTimer_.setSingleShot(true);
    connect(&viewTimer_, &QTimer::timeout, this, &TrafficMonitorWindow::refreshView);
    connect(&countersTimer_, &QTimer::timeout, this, &TrafficMonitorWindow::countersTick);
    connect(view_, &HexView::currentChanged, this, &TrafficMonitorWindow::showCurrent);
    connect(view_, &HexView::selectionChanged, this,
            [this] { copy_->setEnabled(view_->hasSelection()); });
    connect(&monitor_, &TrafficMonitor::captureChanged, this, &TrafficMonitorWindow::showCapture);
    // The view gets a pointer, not a copy. The monitor owns this window and drops it before its
    // history goes.
    view_->setHistory(&monitor_.history());
    showCapture();
    refreshCounters();
    resize(sizeHint().expandedTo(QSize(760, 520)));
}

TrafficMonitorWindow::~TrafficMonitorWindow() = default;

void TrafficMonitorWindow::build()
{
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(buildCounters());
    layout->addWidget(buildTools());

    view_ = new HexView(this);
    view_->setObjectName(QStringLiteral("hexView"));
    view_->setAccessibleName(QStringLiteral("Traffic"));
    // The stretch gives the view all spare height; the other rows take what they need.
    layout->addWidget(view_, 1);

    detail_ = new QLabel(QStringLiteral("Click a byte to see its frame."), this);
    detail_->setObjectName(QStringLiteral("detail"));
    detail_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    detail_->setWordWrap(true);
    layout->addWidget(detail_);

    auto *legend = new QLabel(this);
    legend->setObjectName(QStringLiteral("legend"));
    legend->setTextFormat(Qt::RichText);
    legend->setWordWrap(true);
    // Takes the view's palette, so the view has to be made before the legend.
    legend->setText(legendText(view_->palette()));
    layout->addWidget(legend);
    // Set last in build(): once legend_ is there, view_ is too, which changeEvent() relies on.
    legend_ = legend;
}

QWidget *TrafficMonitorWindow::buildCounters()
{
    auto *box = new QGroupBox(QStringLiteral("Counters"), this);
    auto *grid = new QGridLayout(box);
    // The name serves as object name and as key in counters_. refreshCounters() uses the same
    // names, so a counter added or renamed here must be changed there as well. Each caption and
    // value take two grid columns: column 2 puts them in 4 and 5.
    const auto add = [&](int row, int column, const char *name, const QString &caption) {
        auto *title = new QLabel(caption, box);
        auto *value = new QLabel(box);
        value->setObjectName(QLatin1String(name));
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        title->setBuddy(value);
        grid->addWidget(title, row, 2 * column);
        grid->addWidget(value, row, 2 * column + 1);
        counters_[QLatin1String(name)] = value;
    };
    add(0, 0, "receivedBytes", QStringLiteral("Received:"));
    add(1, 0, "receivedFrames", QStringLiteral("Frames:"));
    add(2, 0, "droppedBytes", QStringLiteral("Dropped:"));
    add(0, 1, "sentBytes", QStringLiteral("Sent:"));
    add(1, 1, "goodFrames", QStringLiteral("Good:"));
    add(2, 1, "unusableFrames", QStringLiteral("Unusable:"));
    add(0, 2, "bytesPerSecond", QStringLiteral("Rate:"));
    add(1, 2, "framesPerSecond", QStringLiteral("Frame rate:"));
    add(2, 2, "sinceLastFrame", QStringLiteral("Last frame:"));
    // Columns 1, 3 and 5 hold the values and share the spare width.
    for (int column = 1; column < 6; column += 2)
        grid->setColumnStretch(column, 1);

    auto *reset = new QPushButton(QStringLiteral("&Reset"), box);
    reset->setObjectName(QStringLiteral("reset"));
    reset->setToolTip(QStringLiteral("Count from zero again"));
    // Column 6, right of the three pairs, across all three rows.
    grid->addWidget(reset, 0, 6, 3, 1, Qt::AlignTop);
    connect(reset, &QPushButton::clicked, this, &TrafficMonitorWindow::resetCounters);
    return box;
}

QWidget *TrafficMonitorWindow::buildTools()
{
    auto *tools = new QWidget(this);
    auto *row = new QHBoxLayout(tools);
    row->setContentsMargins(0, 0, 0, 0);
    pause_ = new QPushButton(QStringLiteral("&Pause"), tools);
    pause_->setObjectName(QStringLiteral("pause"));
    pause_->setCheckable(true);
    pause_->setToolTip(QStringLiteral("Hold the view still; counting and capturing go on"));
    auto *clear = new QPushButton(QStringLiteral("C&lear"), tools);
    clear->setObjectName(QStringLiteral("clear"));
    copy_ = new QPushButton(QStringLiteral("&Copy"), tools);
    copy_->setObjectName(QStringLiteral("copy"));
    copy_->setToolTip(QStringLiteral("Copy the selected bytes as hex text"));
    copy_->setEnabled(false);
    // Made without a caption; showCapture() sets it from the capture's state, and the constructor
    // calls that once after build().
    capture_ = new QPushButton(tools);
    capture_->setObjectName(QStringLiteral("capture"));
    captureState_ = new QLabel(tools);
    captureState_->setObjectName(QStringLiteral("captureState"));
    captureState_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    for (QWidget *tool : {static_cast<QWidget *>(pause_), static_cast<QWidget *>(clear),
                          static_cast<QWidget *>(copy_), static_cast<QWidget *>(capture_)})
        row->addWidget(tool);
    row->addWidget(captureState_, 1);

    connect(pause_, &QPushButton::toggled, this, &TrafficMonitorWindow::setPaused);
    connect(clear, &QPushButton::clicked, this, &TrafficMonitorWindow::clear);
    connect(copy_, &QPushButton::clicked, this, [this] { view_->copy(); });
    // Goes straight to the monitor. The button changes only when captureChanged comes back, so it
    // is also right when a capture ends by itself or the file dialog is cancelled.
    connect(capture_, &QPushButton::clicked, &monitor_, &TrafficMonitor::toggleCapture);
    return tools;
}

const TrafficHistory &TrafficMonitorWindow::shown() const
{
    return snapshot_ ? *snapshot_ : monitor_.history();
}

void TrafficMonitorWindow::setPaused(bool paused)
{
    // When code rather than the button pauses, setChecked() below sends toggled and leads back
    // here; this drops the repeat.
    if (paused == this->paused())
        return;
    // The snapshot is taken before the view is pointed at it, and on resuming the view is pointed
    // back before the snapshot goes. In the other order the view would hold a pointer to a
    // destroyed history.
    if (paused)
        snapshot_ = monitor_.history();
    view_->setHistory(paused ? &*snapshot_ : &monitor_.history());
    if (!paused)
        snapshot_.reset();
    pause_->setChecked(paused);
    pause_->setText(paused ? QStringLiteral("&Resume") : QStringLiteral("&Pause"));
}

void TrafficMonitorWindow::clear()
{
    // Both copies are emptied, so a paused view clears at once and resuming does not bring the old
    // bytes back. During a replay this is the replay's history; the live one set aside is
    // untouched, and so are the counters.
    monitor_.history().clear();
    if (snapshot_)
        snapshot_->clear();
    // The selection refers to bytes that are gone now.
    view_->clearSelection();
    view_->refresh();
    showCurrent();
}

void TrafficMonitorWindow::resetCounters()
{
    monitor_.counters().reset(monitor_.figures(), LineClock::now());
    refreshCounters();
    // Counts as a change, so the timer runs for at least kStillAfterMs more.
    countersChanged_ = std::chrono::steady_clock::now();
    countersTimer_.start();
}

// The counters' timer stops only once the line has been quiet for longer than the rates' window.
void TrafficMonitorWindow::trafficArrived(std::uint64_t receivedBytes, LineTime at)
{
    // Nothing is lost by returning: the history is filled by the monitor, and the totals come from
    // the line's own figures at the next refresh.
    if (!isVisible())
        return;
    const auto now = std::chrono::steady_clock::now();
    if (!countersTimer_.isActive()) {
        // The counters have not been updated since their timer stopped, so they resume from the
        // figures as they stood before this chunk, whose bytes are already counted. With 5000
        // bytes counted and a chunk of 64, they resume at 4936, and the 64 go into the rate
        // instead of vanishing into the base.
        LineFigures before = monitor_.figures();
        before.received.bytes -= receivedBytes;
        monitor_.counters().resume(before, at);
        countersChanged_ = now;
        countersTimer_.start();
    }
    if (!paused() && !viewTimer_.isActive())
        viewTimer_.start();
    const bool viewDue
        = !paused() && now - viewShownAt_ >= std::chrono::milliseconds(viewInterval_);
    const bool countersDue
        = now - countersShownAt_ >= std::chrono::milliseconds(kCountersRefreshMs);
    // The flag lets one posted call wait at a time, however many chunks arrive before the event
    // loop gets to it.
    if ((viewDue || countersDue) && !catchUpPosted_) {
        // After the stream has counted what it is taking in now.
        catchUpPosted_ = true;
        QMetaObject::invokeMethod(this, &TrafficMonitorWindow::catchUp, Qt::QueuedConnection);
    }
}

void TrafficMonitorWindow::catchUp()
{
    // Cleared before the work, so that an arrival from now on can post again.
    catchUpPosted_ = false;
    const auto now = std::chrono::steady_clock::now();
    // Both conditions are tested again, since a timer may have refreshed or the user may have
    // paused between the posting and this call.
    if (!paused() && now - viewShownAt_ >= std::chrono::milliseconds(viewInterval_))
        refreshView();
    if (now - countersShownAt_ >= std::chrono::milliseconds(kCountersRefreshMs))
        countersTick();
}

void TrafficMonitorWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Refreshed at once, as nothing was drawn while the window was hidden. The view's timer waits
    // for the next arrival, but the counters' starts here because rates and the age of the last
    // frame change without traffic.
    refreshView();
    refreshCounters();
    countersChanged_ = std::chrono::steady_clock::now();
    countersTimer_.start();
}

void TrafficMonitorWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A palette event can come before build() has made the legend. Its colours are written into
    // the text, so the text has to be made again.
    if (event->type() == QEvent::PaletteChange && legend_)
        legend_->setText(legendText(view_->palette()));
}

void TrafficMonitorWindow::hideEvent(QHideEvent *event)
{
    // They stay stopped while hidden, because trafficArrived() returns early then.
    viewTimer_.stop();
    countersTimer_.stop();
    QWidget::hideEvent(event);
}

// What the current byte's frame is can change with the bytes after it: one waiting for its end
// gets it.
void TrafficMonitorWindow::refreshView()
{
    viewShownAt_ = std::chrono::steady_clock::now();
    // This refresh serves whatever the timer was waiting for; the next arrival starts it again.
    viewTimer_.stop();
    const std::uint64_t top = view_->topRow();
    if (view_->refresh() && view_->current())
        showCurrent();
    // Rushing means that the top row moved down by more than half a page in one refresh. With 30
    // rows visible, going from row 100 to 116 is 16, more than 15, and counts; 115 does not. The
    // minimum makes the unsigned difference 0 when the top moved up, as after clearing, where it
    // would otherwise wrap to a huge number.
    const bool rushing = view_->topRow() - std::min(top, view_->topRow())
                         > std::uint64_t(view_->visibleRows() / 2);
    viewInterval_ = rushing ? kRushingViewRefreshMs : kViewRefreshMs;
    // The timer has to follow the interval just chosen, or it would fire before the view is due,
    // or long after.
    viewTimer_.setInterval(viewInterval_ + kFollowMs);
}

namespace {

// A label of fixed size changes its text without laying out the window again, as one that may
// grow or shrink would on every change: a counter keeps the width of its widest text so far.
void keepSize(QLabel *label)
{
    const QSize wanted = label->sizeHint();
    // The first call always fixes the size, as an unset maximum height differs from the wanted
    // one. After that the width only grows: a label fixed at 40 goes to 55 for a wider text and
    // stays at 55 when the next needs 48.
    if (wanted.width() > label->maximumWidth() || wanted.height() != label->maximumHeight())
        label->setFixedSize(std::max(wanted.width(), label->minimumWidth()), wanted.height());
}

} // namespace

bool TrafficMonitorWindow::setCounter(const QString &name, const QString &text, bool alert)
{
    // at() throws for a name that buildCounters() did not add.
    QLabel *label = counters_.at(name);
    bool changed = false;
    if (label->text() != text) {
        label->setText(text);
        keepSize(label);
        changed = true;
    }
    // The bold font doubles as the record of the alert state, so font and palette are touched only
    // when the alert begins or ends.
    if (label->font().bold() != alert) {
        changed = true;
        QFont font = label->font();
        font.setBold(alert);
        label->setFont(font);
        QPalette colours = label->palette();
        colours.setColor(QPalette::WindowText,
                         alert ? QColor(0x8B, 0x00, 0x00) : palette().color(QPalette::WindowText));
        label->setPalette(colours);
        // Bold text is wider, so the size is checked again even if the text stayed the same.
        keepSize(label);
    }
    return changed;
}

void TrafficMonitorWindow::countersTick()
{
    const auto now = std::chrono::steady_clock::now();
    if (refreshCounters())
        countersChanged_ = now;
    // The timer fires once per start, so each tick decides whether there is another. Falling rates
    // count as changes, which keeps the ticks coming until the rates have settled; after that the
    // next arrival starts them again.
    if (now - countersChanged_ < std::chrono::milliseconds(kStillAfterMs))
        countersTimer_.start();
    else
        countersTimer_.stop();
}

// True when a counter shows something else now.
bool TrafficMonitorWindow::refreshCounters()
{
    countersShownAt_ = std::chrono::steady_clock::now();
    const LineTime now = LineClock::now();
    TrafficCounters &counters = monitor_.counters();
    // Comes before the totals and rates are read, which otherwise would be those of the previous
    // refresh.
    counters.update(monitor_.figures(), now);
    const TrafficTotals totals = counters.totals();
    const QLocale locale;
    bool changed = false;
    const auto show = [&](const char *name, const QString &text, bool alert = false) {
        // setCounter() stands left of the || on purpose: the other way round, the first changed
        // counter would short-circuit the call and leave the rest with old text.
        changed = setCounter(QLatin1String(name), text, alert) || changed;
    };
    show("receivedBytes", withUnit(totals.receivedBytes, "byte", "bytes"));
    show("sentBytes", withUnit(totals.sentBytes, "byte", "bytes") + QStringLiteral(", ")
                          + withUnit(totals.sentFrames, "frame", "frames"));
    show("receivedFrames", locale.toString(totals.frames));
    show("goodFrames", locale.toString(totals.goodFrames));
    show("unusableFrames", locale.toString(totals.unusableFrames), totals.unusableFrames > 0);
    show("droppedBytes", withUnit(totals.droppedBytes, "byte", "bytes"), totals.droppedBytes > 0);
    // Rates are rounded to whole numbers, so 0.4 shows as 0 and small wavering does not count as a
    // change.
    show("bytesPerSecond",
         QStringLiteral("%1 bytes/s")
             .arg(locale.toString(std::llround(counters.receivedBytesPerSecond()))));
    show("framesPerSecond", QStringLiteral("%1 frames/s")
                                .arg(locale.toString(std::llround(counters.framesPerSecond()))));
    const std::optional<LineClock::duration> since = counters.sinceLastFrame(now);
    // now less the age gives the moment of the last frame, whose time of day sinceText() uses once
    // the frame is old enough.
    show("sinceLastFrame", sinceText(since, since ? view_->timeText(now - *since) : QString()));
    return changed;
}

QString TrafficMonitorWindow::counterText(const QString &name) const
{
    // Unlike setCounter(), an unknown name is allowed here and gives an empty text.
    const auto found = counters_.find(name);
    return found == counters_.end() ? QString() : found->second->text();
}

QLabel *TrafficMonitorWindow::counterLabel(const QString &name) const
{
    const auto found = counters_.find(name);
    return found == counters_.end() ? nullptr : found->second;
}

void TrafficMonitorWindow::showCurrent()
{
    const auto picked = view_->current();
    if (!picked) {
        detail_->setText(QStringLiteral("Click a byte to see its frame."));
        return;
    }
    // The same history the view draws from. While paused, the live one may already have let go of
    // a byte that is still on screen.
    const TrafficHistory &history = shown();
    const bool sent = picked->direction == Direction::Sent;
    QString text = QStringLiteral("%1 byte %2 at %3: ")
                       .arg(sent ? QStringLiteral("Sent") : QStringLiteral("Received"),
                            QString::number(picked->offset), view_->timeText(picked->at));
    // There may be no mark, when the byte has dropped out of the history since it was picked.
    const auto mark = history.markAt(picked->direction, picked->offset);
    text += mark ? DescribeMark(*mark) : QStringLiteral("no longer held");
    if (mark && mark->good()) {
        // The mark can outlast the frame's first bytes; then there is nothing to decode and the
        // text says so.
        if (const auto frame = history.decode(picked->direction, *mark)) {
            QStringList values;
            for (float value : frame->values())
                values << ValueText(value);
            text += QStringLiteral(": ") + values.join(QStringLiteral("  "));
        } else {
            text += QStringLiteral(" (its start is no longer held)");
        }
    }
    detail_->setText(text);
}

void TrafficMonitorWindow::showCapture()
{
    const RawCapture &capture = monitor_.capture();
    capture_->setText(capture.active() ? QStringLiteral("S&top Capture")
                                       : QStringLiteral("Capture to &File..."));
    QString state;
    // A running capture comes first; a failure shows only while none runs, and a plain stop leaves
    // the text empty.
    if (capture.active())
        state = QStringLiteral("Capturing every received byte to %1").arg(capture.path());
    else if (!monitor_.captureFailure().isEmpty())
        state = QStringLiteral("The capture stopped: %1").arg(monitor_.captureFailure());
    captureState_->setText(state);
    QPalette colours = captureState_->palette();
    // The colour depends on the failure alone. That is enough, because a successful start clears
    // the failure before it sends captureChanged.
    colours.setColor(QPalette::WindowText, monitor_.captureFailure().isEmpty()
                                               ? palette().color(QPalette::WindowText)
                                               : QColor(0x8B, 0x00, 0x00));
    captureState_->setPalette(colours);
}

QString TrafficMonitorWindow::detailText() const
{
    return detail_->text();
}

QString TrafficMonitorWindow::captureText() const
{
    return captureState_->text();
}

} // namespace sdx
