#include "review_window.h"

#include "plot_canvas.h"
#include "protocol/value_text.h"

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

// The live plot's colours, channel for channel, so that a channel looks the same in both.
constexpr std::array<QRgb, kSlotCount> kChannelColours{0x332288, 0xCC6677, 0x117733, 0x882255,
                                                       0x44AA99, 0x999933, 0xAA4499, 0x88CCEE,
                                                       0xDDCC77, 0x000000};
// The fewest frames a view holds, so that zooming in ends at a few frames across.
constexpr std::uint64_t kFewestFrames = 8;
// Marks and line events drawn at most, the first ones in view.
constexpr std::size_t kMostEvents = 200;
const QStringList kStatisticsHeadings{
    QStringLiteral("Channel"),     QStringLiteral("Frames"), QStringLiteral("Least"),
    QStringLiteral("Greatest"),    QStringLiteral("Mean"),   QStringLiteral("Std. deviation"),
    QStringLiteral("Peak to peak")};

QString number(double value)
{
    return QLocale().toString(value, 'g', 7);
}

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
    splitter->addWidget(plot_);
    table_ = new QTableWidget(0, int(kStatisticsHeadings.size()), splitter);
    table_->setObjectName(QStringLiteral("statistics"));
    table_->setAccessibleName(QStringLiteral("Statistics of the frames in view"));
    table_->setHorizontalHeaderLabels(kStatisticsHeadings);
    table_->verticalHeader()->setVisible(false);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    splitter->addWidget(table_);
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
    resize(std::min(960, screen.width() * 4 / 5), std::min(680, screen.height() * 4 / 5));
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
    add(QStringLiteral("&Reset Zoom"), QKeySequence(Qt::CTRL | Qt::Key_0), [this] {
        resetZoom();
    })->setObjectName(QStringLiteral("resetZoom"));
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
        graph->setPen(QPen(QColor(kChannelColours[k]), 1.0));
        graph->setName(file_.channelNames()[k]);
    }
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
    connect(plot_, &QCustomPlot::mouseRelease, this, [this] { followAxis(); });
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
    const double span = std::max(1.0, double(end_ - first_) * factor);
    const double middle = (double(first_) + double(end_)) / 2;
    const double first = std::max(0.0, middle - span / 2);
    setView(std::uint64_t(first), std::uint64_t(std::llround(first + span)));
}

void ReviewWindow::pan(double share)
{
    const auto span = std::int64_t(end_ - first_);
    const auto by = std::int64_t(std::llround(double(span) * share));
    const std::int64_t most = std::int64_t(file_.frames()) - span;
    const std::int64_t first
        = std::clamp(std::int64_t(first_) + by, std::int64_t{0}, std::max<std::int64_t>(0, most));
    setView(std::uint64_t(first), std::uint64_t(first + span));
}

void ReviewWindow::resetZoom()
{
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
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    for (std::size_t k = 0; k < kSlotCount; ++k) {
        QVector<double> keys;
        QVector<double> values;
        keys.reserve(2 * qsizetype(columns_.size()));
        values.reserve(2 * qsizetype(columns_.size()));
        for (const ReviewColumn &column : columns_) {
            if (std::isnan(column.least[k]))
                continue;
            for (float value : {column.least[k], column.greatest[k]}) {
                keys.append(column.position);
                values.append(double(value));
                low = std::min(low, double(value));
                high = std::max(high, double(value));
            }
        }
        plot_->graph(int(k))->setData(keys, values, true);
    }
    if (!columns_.empty()) {
        const double from = columns_.front().position;
        const double to
            = std::max(from + 1e-9, file_.kind() == ReviewKind::Recording ? columns_.back().position
                                                                          : double(end_));
        plot_->xAxis->setRange(from, to);
    }
    if (low <= high)
        plot_->yAxis->setRange(low - (high - low) * 0.05 - 1e-9, high + (high - low) * 0.05 + 1e-9);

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
    table_->setRowCount(0);
    if (!statistics)
        return;
    for (std::size_t k = 0; k < kSlotCount; ++k) {
        const ChannelStatistics &channel = statistics->channels[k];
        if (channel.frames == 0)
            continue;
        const int row = table_->rowCount();
        table_->insertRow(row);
        const QStringList cells{
            file_.channelNames()[k],     QLocale().toString(qulonglong(channel.frames)),
            ValueText(channel.least),    ValueText(channel.greatest),
            number(channel.mean),        number(channel.deviation()),
            number(channel.peakToPeak())};
        for (int c = 0; c < cells.size(); ++c)
            table_->setItem(row, c, new QTableWidgetItem(cells[c]));
    }
}

QString ReviewWindow::statisticsText() const
{
    QStringList lines{kStatisticsHeadings.join(u'\t')};
    for (int row = 0; row < table_->rowCount(); ++row) {
        QStringList cells;
        for (int c = 0; c < table_->columnCount(); ++c)
            cells.append(table_->item(row, c)->text());
        lines.append(cells.join(u'\t'));
    }
    return lines.join(u'\n') + u'\n';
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
