#include "traffic_monitor_window.h"

#include "accessible_views.h"
#include "hex_view.h"
#include "protocol/value_text.h"
#include "traffic_monitor.h"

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

QString withUnit(std::uint64_t count, const char *one, const char *many)
{
    return count == 1 ? QStringLiteral("1 ") + QLatin1String(one)
                      : QLocale().toString(count) + u' ' + QLatin1String(many);
}

QString sinceText(std::optional<LineClock::duration> since)
{
    if (!since)
        return QStringLiteral("no frame yet");
    const double seconds = std::chrono::duration<double>(*since).count();
    if (seconds < 60)
        return QStringLiteral("%1 s ago").arg(QLocale().toString(seconds, 'f', 1));
    if (seconds < 3600)
        return QStringLiteral("%1 min ago")
            .arg(QLocale().toString(std::floor(seconds / 60), 'f', 0));
    return QStringLiteral("%1 h ago").arg(QLocale().toString(std::floor(seconds / 3600), 'f', 0));
}

QString legendSwatch(const char *colour, const QString &text)
{
    return QStringLiteral("<span style=\"background-color:%1; color:black\">&nbsp;%2&nbsp;</span>")
        .arg(QLatin1String(colour), text);
}

} // namespace

TrafficMonitorWindow::TrafficMonitorWindow(TrafficMonitor &monitor)
    : QWidget(nullptr, Qt::Window), monitor_(monitor)
{
    SpeakAsWindow(this);
    setObjectName(QStringLiteral("trafficMonitor"));
    setWindowTitle(QStringLiteral("Traffic Monitor - Serial Data Exchange"));
    setAttribute(Qt::WA_QuitOnClose, false);
    build();
    viewTimer_.setInterval(kViewRefreshMs);
    countersTimer_.setInterval(kCountersRefreshMs);
    connect(&viewTimer_, &QTimer::timeout, this, &TrafficMonitorWindow::refreshView);
    connect(&countersTimer_, &QTimer::timeout, this, &TrafficMonitorWindow::refreshCounters);
    connect(view_, &HexView::currentChanged, this, &TrafficMonitorWindow::showCurrent);
    connect(view_, &HexView::selectionChanged, this,
            [this] { copy_->setEnabled(view_->hasSelection()); });
    connect(&monitor_, &TrafficMonitor::captureChanged, this, &TrafficMonitorWindow::showCapture);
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
    legend->setText(QStringList{legendSwatch("#a8dca8", QStringLiteral("FD FF")) + " start, end",
                                legendSwatch("#e0f1e0", QStringLiteral("good frame")),
                                legendSwatch("#b4c8ee", QStringLiteral("sent")),
                                legendSwatch("#f7c6c6", QStringLiteral("unusable frame")),
                                legendSwatch("#fff1bf", QStringLiteral("waiting for its end")),
                                legendSwatch("#ffd7a6", QStringLiteral("dropped"))}
                        .join(QStringLiteral("&nbsp;&nbsp; ")));
    layout->addWidget(legend);
}

QWidget *TrafficMonitorWindow::buildCounters()
{
    auto *box = new QGroupBox(QStringLiteral("Counters"), this);
    auto *grid = new QGridLayout(box);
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
    for (int column = 1; column < 6; column += 2)
        grid->setColumnStretch(column, 1);

    auto *reset = new QPushButton(QStringLiteral("&Reset"), box);
    reset->setObjectName(QStringLiteral("reset"));
    reset->setToolTip(QStringLiteral("Count from zero again"));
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
    connect(capture_, &QPushButton::clicked, &monitor_, &TrafficMonitor::toggleCapture);
    return tools;
}

const TrafficHistory &TrafficMonitorWindow::shown() const
{
    return snapshot_ ? *snapshot_ : monitor_.history();
}

void TrafficMonitorWindow::setPaused(bool paused)
{
    if (paused == this->paused())
        return;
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
    monitor_.history().clear();
    if (snapshot_)
        snapshot_->clear();
    view_->clearSelection();
    view_->refresh();
    showCurrent();
}

void TrafficMonitorWindow::resetCounters()
{
    monitor_.counters().reset(monitor_.figures(), LineClock::now());
    refreshCounters();
}

void TrafficMonitorWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    refreshView();
    refreshCounters();
    viewTimer_.start();
    countersTimer_.start();
}

void TrafficMonitorWindow::hideEvent(QHideEvent *event)
{
    viewTimer_.stop();
    countersTimer_.stop();
    QWidget::hideEvent(event);
}

// What the current byte's frame is can change with the bytes after it: one waiting for its end
// gets it.
void TrafficMonitorWindow::refreshView()
{
    if (view_->refresh() && view_->current())
        showCurrent();
}

void TrafficMonitorWindow::setCounter(const QString &name, const QString &text, bool alert)
{
    QLabel *label = counters_.at(name);
    if (label->text() != text)
        label->setText(text);
    if (label->font().bold() != alert) {
        QFont font = label->font();
        font.setBold(alert);
        label->setFont(font);
        QPalette colours = label->palette();
        colours.setColor(QPalette::WindowText,
                         alert ? QColor(0x8B, 0x00, 0x00) : palette().color(QPalette::WindowText));
        label->setPalette(colours);
    }
}

void TrafficMonitorWindow::refreshCounters()
{
    const LineTime now = LineClock::now();
    TrafficCounters &counters = monitor_.counters();
    counters.update(monitor_.figures(), now);
    const TrafficTotals totals = counters.totals();
    const QLocale locale;
    setCounter(QStringLiteral("receivedBytes"), withUnit(totals.receivedBytes, "byte", "bytes"));
    setCounter(QStringLiteral("sentBytes"), withUnit(totals.sentBytes, "byte", "bytes")
                                                + QStringLiteral(", ")
                                                + withUnit(totals.sentFrames, "frame", "frames"));
    setCounter(QStringLiteral("receivedFrames"), locale.toString(totals.frames));
    setCounter(QStringLiteral("goodFrames"), locale.toString(totals.goodFrames));
    setCounter(QStringLiteral("unusableFrames"), locale.toString(totals.unusableFrames),
               totals.unusableFrames > 0);
    setCounter(QStringLiteral("droppedBytes"), withUnit(totals.droppedBytes, "byte", "bytes"),
               totals.droppedBytes > 0);
    setCounter(QStringLiteral("bytesPerSecond"),
               QStringLiteral("%1 bytes/s")
                   .arg(locale.toString(std::llround(counters.receivedBytesPerSecond()))));
    setCounter(QStringLiteral("framesPerSecond"),
               QStringLiteral("%1 frames/s")
                   .arg(locale.toString(std::llround(counters.framesPerSecond()))));
    setCounter(QStringLiteral("sinceLastFrame"), sinceText(counters.sinceLastFrame(now)));
}

QString TrafficMonitorWindow::counterText(const QString &name) const
{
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
    const TrafficHistory &history = shown();
    const bool sent = picked->direction == Direction::Sent;
    QString text = QStringLiteral("%1 byte %2 at %3: ")
                       .arg(sent ? QStringLiteral("Sent") : QStringLiteral("Received"),
                            QString::number(picked->offset), view_->timeText(picked->at));
    const auto mark = history.markAt(picked->direction, picked->offset);
    text += mark ? DescribeMark(*mark) : QStringLiteral("no longer held");
    if (mark && mark->good()) {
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
    if (capture.active())
        state = QStringLiteral("Capturing every received byte to %1").arg(capture.path());
    else if (!monitor_.captureFailure().isEmpty())
        state = QStringLiteral("The capture stopped: %1").arg(monitor_.captureFailure());
    captureState_->setText(state);
    QPalette colours = captureState_->palette();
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
