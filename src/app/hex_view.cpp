#include "hex_view.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStaticText>

#include <algorithm>
#include <array>

namespace sdx {

namespace {

// Columns in characters: time, direction, offset, the bytes (three characters each), their text.
constexpr int kMargin = 4;
constexpr int kTimeColumn = 0;
constexpr int kDirectionColumn = 13;
constexpr int kOffsetColumn = 16;
constexpr int kOffsetWidth = 13;
constexpr int kHexColumn = kOffsetColumn + kOffsetWidth + 2;
constexpr int kTextColumn = kHexColumn + 3 * int(TrafficHistory::kBytesPerRow) + 1;
constexpr int kColumns = kTextColumn + int(TrafficHistory::kBytesPerRow);

struct Look {
    QColor background; // invalid: the view's base
    bool bold = false;
};

namespace colour {
const QColor goodFrameByte(0xA8, 0xDC, 0xA8);
const QColor goodGroup(0xE0, 0xF1, 0xE0);
const QColor sentFrameByte(0xB4, 0xC8, 0xEE);
const QColor sentGroup(0xE4, 0xEB, 0xF8);
const QColor unusable(0xF7, 0xC6, 0xC6);
const QColor unusableFrameByte(0xEC, 0x98, 0x98);
const QColor open(0xFF, 0xF1, 0xBF);
const QColor openFrameByte(0xF2, 0xD7, 0x6B);
const QColor dropped(0xFF, 0xD7, 0xA6);
const QColor sentRow(0xEC, 0xF1, 0xFA);
const QColor receivedLabel(0x1E, 0x6B, 0x1E);
const QColor sentLabel(0x1F, 0x4F, 0xA0);
const QColor outline(0x20, 0x20, 0x20);
} // namespace colour

Look lookOf(Direction direction, const Mark &mark, std::uint64_t offset)
{
    const ByteRole role = RoleOf(mark, offset);
    const bool frameByte = role == ByteRole::Start || role == ByteRole::End;
    if (role == ByteRole::Dropped)
        return {colour::dropped};
    switch (mark.verdict) {
    case Verdict::Good: {
        const bool sent = direction == Direction::Sent;
        if (frameByte)
            return {sent ? colour::sentFrameByte : colour::goodFrameByte, true};
        if (mark.startKnown && GroupOf(mark, offset) % 2 == 1)
            return {sent ? colour::sentGroup : colour::goodGroup};
        return {};
    }
    case Verdict::Open:
        return {frameByte ? colour::openFrameByte : colour::open, frameByte};
    case Verdict::Empty:
    case Verdict::NotWholeGroups:
    case Verdict::TooLong:
    case Verdict::CutShort:
        break;
    }
    return {frameByte ? colour::unusableFrameByte : colour::unusable, frameByte};
}

// The marks of the rows on screen, looked up byte by byte in order.
class RowMarks {
public:
    RowMarks(const TrafficHistory &history, const std::vector<HistoryRow> &rows) : history_(history)
    {
        std::uint64_t from = UINT64_MAX;
        std::uint64_t to = 0;
        for (const HistoryRow &row : rows) {
            if (row.direction == Direction::Received) {
                from = std::min(from, row.begin);
                to = std::max(to, row.end);
            }
        }
        if (from < to)
            received_ = history.markReceived(from, to);
    }

    const Mark *find(const HistoryRow &row, std::uint64_t offset)
    {
        if (row.direction == Direction::Sent) {
            if (sentEntry_ != row.entryBegin || sent_.empty()) {
                sent_ = history_.markSent(row);
                sentEntry_ = row.entryBegin;
            }
            return search(sent_, offset);
        }
        return search(received_, offset);
    }

private:
    static const Mark *search(const std::vector<Mark> &marks, std::uint64_t offset)
    {
        const auto found = std::partition_point(
            marks.begin(), marks.end(), [offset](const Mark &m) { return m.end <= offset; });
        return found == marks.end() ? nullptr : &*found;
    }

    const TrafficHistory &history_;
    std::vector<Mark> received_;
    std::vector<Mark> sent_;
    std::uint64_t sentEntry_ = UINT64_MAX;
};

char printable(std::uint8_t byte)
{
    return byte >= 0x20 && byte < 0x7F ? char(byte) : '.';
}

} // namespace

// Every byte's text laid out once: the view draws hundreds of them per frame.
struct HexView::Glyphs {
    explicit Glyphs(const QFont &font)
    {
        QFont boldFont = font;
        boldFont.setBold(true);
        for (int byte = 0; byte < 256; ++byte) {
            const QString hex = QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
            hexText[std::size_t(byte)] = QStaticText(hex);
            hexText[std::size_t(byte)].prepare(QTransform(), font);
            boldHexText[std::size_t(byte)] = QStaticText(hex);
            boldHexText[std::size_t(byte)].prepare(QTransform(), boldFont);
            charText[std::size_t(byte)]
                = QStaticText(QString(QLatin1Char(printable(std::uint8_t(byte)))));
            charText[std::size_t(byte)].prepare(QTransform(), font);
        }
        bold = boldFont;
    }

    std::array<QStaticText, 256> hexText;
    std::array<QStaticText, 256> boldHexText;
    std::array<QStaticText, 256> charText;
    QFont bold;
};

HexView::HexView(QWidget *parent)
    : QAbstractScrollArea(parent), steadyAnchor_(LineClock::now()),
      wallAnchor_(QDateTime::currentDateTime())
{
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    measure();
}

void HexView::measure()
{
    const QFontMetrics metrics(font());
    charWidth_ = metrics.horizontalAdvance(QLatin1Char('0'));
    lineHeight_ = metrics.height() + 2;
    glyphs_ = std::make_shared<const Glyphs>(font());
    updateScrollBars();
}

void HexView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        measure();
}

int HexView::contentWidth() const
{
    return 2 * kMargin + kColumns * charWidth_;
}

int HexView::visibleRows() const
{
    return std::max(1, (viewport()->height() - lineHeight_) / lineHeight_);
}

void HexView::setHistory(const TrafficHistory *history)
{
    history_ = history;
    seenBegin_ = seenEnd_ = UINT64_MAX;
    refresh();
    viewport()->update();
}

bool HexView::refresh()
{
    if (!history_)
        return false;
    const std::uint64_t begin = history_->beginRow();
    const std::uint64_t end = history_->endRow();
    if (begin == seenBegin_ && end == seenEnd_)
        return false;
    seenBegin_ = begin;
    seenEnd_ = end;
    const auto page = std::uint64_t(visibleRows());
    const std::uint64_t last = end - begin > page ? end - page : begin;
    topRow_ = following_ ? last : std::clamp(topRow_, begin, last);
    updateScrollBars();
    viewport()->update();
    return true;
}

void HexView::updateScrollBars()
{
    adjusting_ = true;
    const std::uint64_t begin = history_ ? history_->beginRow() : 0;
    const std::uint64_t rows = history_ ? history_->endRow() - begin : 0;
    const int page = visibleRows();
    verticalScrollBar()->setPageStep(page);
    verticalScrollBar()->setSingleStep(1);
    verticalScrollBar()->setRange(0, int(std::max<std::int64_t>(0, std::int64_t(rows) - page)));
    verticalScrollBar()->setValue(int(topRow_ - std::min(topRow_, begin)));
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setSingleStep(charWidth_);
    horizontalScrollBar()->setRange(0, std::max(0, contentWidth() - viewport()->width()));
    xOffset_ = horizontalScrollBar()->value();
    adjusting_ = false;
}

void HexView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    seenBegin_ = seenEnd_ = UINT64_MAX;
    refresh();
    updateScrollBars();
}

void HexView::scrollContentsBy(int, int)
{
    if (adjusting_)
        return;
    const std::uint64_t begin = history_ ? history_->beginRow() : 0;
    topRow_ = begin + std::uint64_t(verticalScrollBar()->value());
    following_ = verticalScrollBar()->value() == verticalScrollBar()->maximum();
    xOffset_ = horizontalScrollBar()->value();
    viewport()->update();
}

void HexView::scrollToRow(std::uint64_t row)
{
    if (!history_)
        return;
    const std::uint64_t begin = history_->beginRow();
    verticalScrollBar()->setValue(int(std::max(row, begin) - begin));
}

std::optional<HistoryRow> HexView::rowAt(std::uint64_t row) const
{
    return history_ ? history_->row(row) : std::nullopt;
}

QString HexView::timeText(LineTime at) const
{
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(at - steadyAnchor_);
    return wallAnchor_.addMSecs(since.count()).toString(QStringLiteral("HH:mm:ss.zzz"));
}

QRect HexView::byteRect(Position position) const
{
    if (position.row < topRow_ || position.row >= topRow_ + std::uint64_t(visibleRows()))
        return {};
    const int y = lineHeight_ * (1 + int(position.row - topRow_));
    const int x = kMargin - xOffset_ + (kHexColumn + 3 * position.column) * charWidth_;
    return {x, y, 2 * charWidth_, lineHeight_};
}

std::optional<HexView::Position> HexView::positionAt(QPoint point) const
{
    if (point.y() < lineHeight_)
        return std::nullopt;
    const std::uint64_t number = topRow_ + std::uint64_t((point.y() - lineHeight_) / lineHeight_);
    const auto row = rowAt(number);
    if (!row)
        return std::nullopt;
    const int character = (point.x() + xOffset_ - kMargin) / std::max(1, charWidth_);
    int column = 0;
    if (character >= kTextColumn)
        column = character - kTextColumn;
    else if (character >= kHexColumn)
        column = (character - kHexColumn) / 3;
    else
        return std::nullopt;
    return Position{number, std::clamp(column, 0, int(row->end - row->begin) - 1)};
}

void HexView::select(Position from, Position to)
{
    selection_ = std::minmax(from, to);
    viewport()->update();
    Q_EMIT selectionChanged();
}

void HexView::selectAll()
{
    if (!history_ || history_->beginRow() == history_->endRow())
        return;
    const auto last = history_->row(history_->endRow() - 1);
    select({history_->beginRow(), 0}, {history_->endRow() - 1, int(last->end - last->begin) - 1});
}

void HexView::clearSelection()
{
    if (!selection_)
        return;
    selection_.reset();
    viewport()->update();
    Q_EMIT selectionChanged();
}

QString HexView::selectedText() const
{
    if (!selection_ || !history_)
        return {};
    const auto [from, to] = *selection_;
    QStringList lines;
    for (std::uint64_t number = std::max(from.row, history_->beginRow());
         number <= to.row && number < history_->endRow(); ++number) {
        const HistoryRow row = *history_->row(number);
        const std::uint64_t first
            = row.begin + (number == from.row ? std::uint64_t(from.column) : 0);
        const std::uint64_t last = number == to.row
                                       ? std::min(row.end, row.begin + std::uint64_t(to.column) + 1)
                                       : row.end;
        const ByteWindow bytes
            = row.direction == Direction::Received ? history_->received() : history_->sent();
        lines << HexText(bytes.bytes(first, last));
    }
    return lines.join(u'\n');
}

void HexView::copy() const
{
    if (selection_)
        QApplication::clipboard()->setText(selectedText());
}

std::optional<HexView::Picked> HexView::current() const
{
    if (!current_)
        return std::nullopt;
    const auto row = rowAt(current_->row);
    if (!row || row->begin + std::uint64_t(current_->column) >= row->end)
        return std::nullopt;
    return Picked{row->direction, row->begin + std::uint64_t(current_->column), row->at};
}

void HexView::setCurrent(Position position)
{
    current_ = position;
    anchor_ = position;
    viewport()->update();
    Q_EMIT currentChanged();
}

void HexView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mousePressEvent(event);
    const auto position = positionAt(event->position().toPoint());
    if (!position)
        return;
    if (event->modifiers() & Qt::ShiftModifier && anchor_) {
        const Position anchor = *anchor_;
        setCurrent(*position);
        anchor_ = anchor;
        select(anchor, *position);
        return;
    }
    clearSelection();
    setCurrent(*position);
}

void HexView::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton) || !anchor_)
        return;
    if (const auto position = positionAt(event->position().toPoint()); position) {
        if (*position != *anchor_ || selection_)
            select(*anchor_, *position);
    }
}

void HexView::mouseDoubleClickEvent(QMouseEvent *event)
{
    const auto picked = current();
    if (event->button() != Qt::LeftButton || !picked || !history_)
        return;
    const auto mark = history_->markAt(picked->direction, picked->offset);
    if (!mark)
        return;
    const ByteWindow held
        = picked->direction == Direction::Received ? history_->received() : history_->sent();
    const std::uint64_t first = std::max(mark->begin, held.begin());
    const std::uint64_t last = std::min(mark->end, held.end()) - 1;
    const auto firstRow = history_->rowOf(picked->direction, first);
    const auto lastRow = history_->rowOf(picked->direction, last);
    if (!firstRow || !lastRow)
        return;
    select({*firstRow, int(first - history_->row(*firstRow)->begin)},
           {*lastRow, int(last - history_->row(*lastRow)->begin)});
}

void HexView::keyPressEvent(QKeyEvent *event)
{
    if (event == QKeySequence::Copy)
        copy();
    else if (event == QKeySequence::SelectAll)
        selectAll();
    else
        QAbstractScrollArea::keyPressEvent(event);
}

void HexView::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    const QPalette &colours = palette();
    painter.fillRect(viewport()->rect(), colours.base());
    const int x0 = kMargin - xOffset_;
    const auto at = [&](int column) {
        return x0 + column * charWidth_;
    };
    const QFontMetrics metrics(font());
    const int ascent = (lineHeight_ - metrics.height()) / 2;

    painter.fillRect(QRect(0, 0, viewport()->width(), lineHeight_), colours.button());
    painter.setPen(colours.color(QPalette::ButtonText));
    painter.drawText(QPoint(at(kTimeColumn), ascent + metrics.ascent()), QStringLiteral("Time"));
    painter.drawText(QPoint(at(kOffsetColumn + kOffsetWidth - 6), ascent + metrics.ascent()),
                     QStringLiteral("Offset"));
    for (int column = 0; column < int(TrafficHistory::kBytesPerRow); ++column)
        painter.drawStaticText(QPoint(at(kHexColumn + 3 * column), ascent),
                               glyphs_->hexText[std::size_t(column)]);
    painter.drawText(QPoint(at(kTextColumn), ascent + metrics.ascent()), QStringLiteral("Text"));
    if (!history_)
        return;

    std::vector<HistoryRow> rows;
    for (int i = 0; i < visibleRows() + 1; ++i) {
        if (const auto row = rowAt(topRow_ + std::uint64_t(i)))
            rows.push_back(*row);
    }
    RowMarks marks(*history_, rows);
    const auto picked = current();
    const std::optional<Mark> currentMark
        = picked ? history_->markAt(picked->direction, picked->offset) : std::nullopt;

    for (std::size_t i = 0; i < rows.size(); ++i) {
        const HistoryRow &row = rows[i];
        const std::uint64_t number = topRow_ + i;
        const int y = lineHeight_ * int(i + 1);
        const bool sent = row.direction == Direction::Sent;
        if (sent)
            painter.fillRect(QRect(0, y, at(kHexColumn - 1), lineHeight_), colour::sentRow);
        // The top row tells its chunk's time even when the chunk began above it, paler.
        painter.setPen(row.opensEntry() ? colours.color(QPalette::Text)
                                        : colours.color(QPalette::PlaceholderText));
        if (row.opensEntry() || i == 0)
            painter.drawText(QPoint(at(kTimeColumn), y + ascent + metrics.ascent()),
                             timeText(row.at));
        painter.setPen(sent ? colour::sentLabel : colour::receivedLabel);
        painter.drawText(QPoint(at(kDirectionColumn), y + ascent + metrics.ascent()),
                         sent ? QStringLiteral("TX") : QStringLiteral("RX"));
        painter.setPen(colours.color(QPalette::Text));
        const QString offset = QString::number(row.begin);
        painter.drawText(
            QPoint(at(kOffsetColumn + kOffsetWidth) - metrics.horizontalAdvance(offset),
                   y + ascent + metrics.ascent()),
            offset);

        const ByteWindow bytes = sent ? history_->sent() : history_->received();
        int outlineFrom = -1;
        int outlineTo = -1;
        for (std::uint64_t offsetAt = row.begin; offsetAt < row.end; ++offsetAt) {
            const int column = int(offsetAt - row.begin);
            const std::uint8_t byte = bytes.at(offsetAt);
            const Mark *mark = marks.find(row, offsetAt);
            const Look look = mark ? lookOf(row.direction, *mark, offsetAt) : Look{};
            const Position here{number, column};
            const bool selected
                = selection_ && !(here < selection_->first) && !(selection_->second < here);
            const QRect hexCell(at(kHexColumn + 3 * column), y, 2 * charWidth_, lineHeight_);
            const QRect textCell(at(kTextColumn + column), y, charWidth_, lineHeight_);
            // A frame's bytes join up across the gaps between them.
            const bool joined = offsetAt + 1 < row.end && mark && offsetAt + 1 < mark->end;
            QColor background = selected ? colours.color(QPalette::Highlight) : look.background;
            if (background.isValid()) {
                painter.fillRect(hexCell.adjusted(0, 0, joined ? charWidth_ : 0, 0), background);
                painter.fillRect(textCell, background);
            }
            painter.setPen(selected                    ? colours.color(QPalette::HighlightedText)
                           : look.background.isValid() ? QColor(Qt::black)
                                                       : colours.color(QPalette::Text));
            painter.drawStaticText(hexCell.topLeft() + QPoint(0, ascent),
                                   (look.bold ? glyphs_->boldHexText : glyphs_->hexText)[byte]);
            painter.drawStaticText(textCell.topLeft() + QPoint(0, ascent), glyphs_->charText[byte]);
            if (currentMark && picked->direction == row.direction && offsetAt >= currentMark->begin
                && offsetAt < currentMark->end) {
                if (outlineFrom < 0)
                    outlineFrom = column;
                outlineTo = column;
            }
        }
        if (outlineFrom >= 0) {
            painter.setPen(QPen(colour::outline, 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(
                QRect(QPoint(at(kHexColumn + 3 * outlineFrom) - 1, y),
                      QPoint(at(kHexColumn + 3 * outlineTo + 2), y + lineHeight_ - 1)));
            painter.drawRect(
                QRect(QPoint(at(kTextColumn + outlineFrom), y),
                      QPoint(at(kTextColumn + outlineTo + 1) - 1, y + lineHeight_ - 1)));
        }
    }
}

} // namespace sdx
