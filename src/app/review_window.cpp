#include "review_window.h"

#include "plot_canvas.h"
#include "plot_view_tools.h"
#include "range_statistics_table.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QTableWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace sdx {
namespace {

// The fewest frames a view holds, so that zooming in ends at a few frames across.
constexpr std::uint64_t kFewestFrames = 8;
// Marks and line events drawn at most, the first ones in view.
constexpr std::size_t kMostEvents = 200;

QString eventText(const ReviewEvent &event)
{
    switch (event.kind) {
    case ReviewEvent::Kind::Lost:
        return QStringLiteral("lost");
    case ReviewEvent::Kind::Back:
        return QStringLiteral("back");
    case ReviewEvent::Kind::Mark:
        break;
    }
    return event.text;
}

} // namespace

ReviewWindow::ReviewWindow(ReviewFile file, QWidget *parent)
    : QMainWindow(parent), file_(std::move(file)), end_(file_.frames())
{
    setObjectName(QStringLiteral("reviewWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("%1 - Review").arg(QFileInfo(file_.path()).fileName()));
    buildToolBar();

    auto *splitter = new QSplitter(Qt::Vertical, this);
    buildPlot();
    buildViewTools();
    splitter->addWidget(plot_);
    // The legend would hold the plot, and so the window, at the height of every entry: on a small
    // screen (or at twice the scale) that is more than the screen has. The window fits it instead,
    // and the legend makes do with the plot's height.
    plot_->setMinimumSize(plot_->fontMetrics().averageCharWidth() * 30,
                          plot_->fontMetrics().height() * 8);
    statistics_ = new RangeStatisticsTable(QStringLiteral("Statistics of the frames in view"));
    splitter->addWidget(statistics_);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    setCentralWidget(splitter);

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("reviewStatus"));
    status_->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    status_->setText(statusText());
    status_->setAccessibleName(status_->text());
    statusBar()->addWidget(status_, 1);
    useTimeAxis();

    // Inside the screen it opens on, whatever its size.
    const QRect screen
        = (parent && parent->screen() ? parent->screen() : QApplication::primaryScreen())
              ->availableGeometry();
    resize(std::min(960, screen.width() * 4 / 5), std::min(680, screen.height() * 9 / 10));
    // Most of the height to the plot, whatever the table and the legend would take.
    splitter->setSizes({height() * 3 / 4, height() / 4});
    draw();
    plot_->setFocus();
}

void ReviewWindow::buildToolBar()
{
    QToolBar *bar = addToolBar(QStringLiteral("Review"));
    bar->setObjectName(QStringLiteral("reviewToolBar"));
    const auto add = [this, bar](const QString &text, const QKeySequence &key, auto slot) {
        QAction *action = bar->addAction(text);
        action->setShortcut(key);
        action->setToolTip(QStringLiteral("%1 (%2)").arg(QString(text).remove(u'&'),
                                                         key.toString(QKeySequence::NativeText)));
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    add(QStringLiteral("Zoom &In"), QKeySequence::ZoomIn, [this] {
        zoom(0.5);
    })->setObjectName(QStringLiteral("zoomIn"));
    add(QStringLiteral("Zoom &Out"), QKeySequence::ZoomOut, [this] {
        zoom(2);
    })->setObjectName(QStringLiteral("zoomOut"));
    add(QStringLiteral("&Copy Statistics"), QKeySequence::Copy, [this] {
        QApplication::clipboard()->setText(statisticsText());
    })->setObjectName(QStringLiteral("copyStatistics"));
}

void ReviewWindow::buildPlot()
{
    plot_ = new PlotCanvas(this);
    plot_->setObjectName(QStringLiteral("reviewPlot"));
    plot_->setLocale(QLocale());
    plot_->setFocusPolicy(Qt::StrongFocus);
    plot_->xAxis->setLabel(file_.kind() == ReviewKind::Recording ? QStringLiteral("Time (s)")
                                                                 : QStringLiteral("Frame"));
    for (std::size_t k = 0; k < kSlotCount; ++k) {
        QCPGraph *graph = plot_->addGraph();
        graph->setName(file_.channelNames()[k]);
    }
    buildLegend();
    // The arrows pan while the plot has the focus; in the table they move between the cells.
    for (const auto &[key, share] :
         {std::pair{Qt::Key_Left, -0.25}, std::pair{Qt::Key_Right, 0.25}}) {
        auto *shortcut
            = new QShortcut(QKeySequence(key), plot_, nullptr, nullptr, Qt::WidgetShortcut);
        const double by = share;
        connect(shortcut, &QShortcut::activated, this, [this, by] { pan(by); });
    }
    plot_->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    plot_->axisRect()->setRangeDrag(Qt::Horizontal);
    plot_->axisRect()->setRangeZoom(Qt::Horizontal);
    // A drag or the wheel moves the axis; the view follows it once the mouse lets go of it.
    // The end of a box zoom is the view tools' (plot_view_tools.h).
    connect(plot_, &QCustomPlot::mouseRelease, this, [this] {
        if (plot_->selectionRectMode() == QCP::srmNone)
            followAxis();
    });
    connect(plot_, &QCustomPlot::mouseWheel, this, [this] {
        QMetaObject::invokeMethod(
            this, [this] { followAxis(); }, Qt::QueuedConnection);
    });
}

void ReviewWindow::followAxis()
{
    const QCPRange range = plot_->xAxis->range();
    const Result<std::uint64_t> first = file_.frameAt(range.lower);
    const Result<std::uint64_t> end = file_.frameAt(std::nextafter(range.upper, 1e300));
    if (first && end)
        setView(*first, *end);
}

void ReviewWindow::setView(std::uint64_t first, std::uint64_t end)
{
    const std::uint64_t frames = file_.frames();
    end = std::min(end, frames);
    first = std::min(first, end);
    const std::uint64_t fewest = std::min(kFewestFrames, frames);
    if (end - first < fewest) {
        first = end >= fewest ? std::min(first, end - fewest) : 0;
        end = first + fewest;
    }
    first_ = first;
    end_ = end;
    draw();
}

void ReviewWindow::zoom(double factor)
{
    tools_->record();
    const double span = std::max(1.0, double(end_ - first_) * factor);
    const double middle = (double(first_) + double(end_)) / 2;
    const double first = std::max(0.0, middle - span / 2);
    setView(std::uint64_t(first), std::uint64_t(std::llround(first + span)));
}

void ReviewWindow::pan(double share)
{
    tools_->record();
    const auto span = std::int64_t(end_ - first_);
    const auto by = std::int64_t(std::llround(double(span) * share));
    const std::int64_t most = std::int64_t(file_.frames()) - span;
    const std::int64_t first
        = std::clamp(std::int64_t(first_) + by, std::int64_t{0}, std::max<std::int64_t>(0, most));
    setView(std::uint64_t(first), std::uint64_t(first + span));
}

void ReviewWindow::resetZoom()
{
    fixedValues_.reset();
    setView(0, file_.frames());
}

void ReviewWindow::draw()
{
    const int width = std::max(100, plot_->axisRect()->width());
    if (Status read = file_.reduce(first_, end_, std::size_t(width), columns_); !read) {
        status_->setText(read.reason());
        status_->setAccessibleName(read.reason());
        return;
    }
    // The extremes of what is drawn against the left axis and the right one.
    std::array<QCPRange, 2> extremes{};
    std::array<bool, 2> any{};
    const std::bitset<kSlotCount> right = tools_->onRightAxis();
    // Where the columns hold many frames each is a vertical stroke, which smoothing does not
    // change but makes several times dearer to draw: a whole file of fast signals fills the plot
    // with them.
    const bool smooth = std::all_of(columns_.begin(), columns_.end(), [](const ReviewColumn &c) {
        return c.frames <= ReviewFile::kFramesPerColumn;
    });
    for (std::size_t k = 0; k < kSlotCount; ++k) {
        QVector<double> keys;
        QVector<double> values;
        keys.reserve(2 * qsizetype(columns_.size()));
        values.reserve(2 * qsizetype(columns_.size()));
        const std::size_t side = right.test(k) ? 1 : 0;
        for (const ReviewColumn &column : columns_) {
            if (hidden_.test(k) || std::isnan(column.least[k]))
                continue;
            // Every other column from its greatest value down, so that the line joins each
            // column to the next at the near end rather than across the plot's height.
            const bool down = keys.size() % 4 == 2;
            for (float value : {down ? column.greatest[k] : column.least[k],
                                down ? column.least[k] : column.greatest[k]}) {
                keys.append(column.position);
                values.append(double(value));
                if (!any[side])
                    extremes[side] = QCPRange(value, value);
                extremes[side].expand(double(value));
                any[side] = true;
            }
        }
        plot_->graph(int(k))->setData(keys, values, true);
        plot_->graph(int(k))->setAntialiased(smooth);
    }
    if (!columns_.empty()) {
        const double from = columns_.front().position;
        const double to
            = std::max(from + 1e-9, file_.kind() == ReviewKind::Recording ? columns_.back().position
                                                                          : double(end_));
        plot_->xAxis->setRange(from, to);
    }
    drawSent(extremes, any);
    fitValues(extremes, any);

    plot_->clearItems();
    std::size_t drawn = 0;
    for (const ReviewEvent &event : file_.events()) {
        if (event.frame < first_ || event.frame > end_ || drawn == kMostEvents)
            continue;
        ++drawn;
        auto *line = new QCPItemStraightLine(plot_);
        line->point1->setCoords(event.position, 0);
        line->point2->setCoords(event.position, 1);
        line->setPen(QPen(palette().color(QPalette::WindowText), 1, Qt::DashLine));
        line->setLayer(QStringLiteral("grid"));
        auto *label = new QCPItemText(plot_);
        label->position->setTypeY(QCPItemPosition::ptAxisRectRatio);
        label->position->setCoords(event.position, 0.02);
        label->setPositionAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setText(eventText(event));
        label->setColor(palette().color(QPalette::WindowText));
    }
    plot_->replot();
    plot_->setAccessibleName(QStringLiteral("Plot of frames %1 to %2 of %3")
                                 .arg(QLocale().toString(qulonglong(first_)),
                                      QLocale().toString(qulonglong(end_)),
                                      QLocale().toString(qulonglong(file_.frames()))));
    showStatistics();
}

void ReviewWindow::showStatistics()
{
    const Result<RangeStatistics> statistics = file_.statistics(first_, end_);
    ShownStatistics shown;
    if (statistics)
        shown.statistics = *statistics;
    else
        shown.note = statistics.reason();
    statistics_->show(shown, file_.channelNames(), hidden_);
}

QString ReviewWindow::statisticsText() const
{
    return statistics_->text();
}

QString ReviewWindow::statusText() const
{
    const QLocale locale;
    const ReviewCounts &counts = file_.counts();
    QString text = QStringLiteral("%1 frames, %2 unusable")
                       .arg(locale.toString(qulonglong(counts.frames)),
                            locale.toString(qulonglong(counts.unusableFrames)));
    if (file_.kind() == ReviewKind::RawCapture)
        text += QStringLiteral(", %1 bytes dropped")
                    .arg(locale.toString(qulonglong(counts.droppedBytes)));
    if (file_.kind() == ReviewKind::Recording)
        text += QStringLiteral(", %1 sent, %2 marks and line events")
                    .arg(locale.toString(qulonglong(counts.outgoingFrames)),
                         locale.toString(qulonglong(counts.events)));
    if (!file_.notice().isEmpty())
        text += QStringLiteral("; the file is ") + file_.notice();
    return text;
}

} // namespace sdx
