/*
 * Shows a traffic history as a scrolling hex dump, coloured by the marks the history gives its
 * bytes, with selection, copying and an outline around the marked stretch at the current byte. A
 * refresh compares the history's row range with the one last seen, moves the top row and the
 * scroll bars, and redraws as little as it can; painting then fetches the rows in the damaged
 * region and their marks. Row numbers are absolute, while the scroll bar counts from the first row
 * still held, so the two are converted at each crossing. Font measures, glyph tables and scroll
 * ranges are renewed together.
 */
#include "hex_view.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QKeyEvent>
#include <QPainter>
#include <QRawFont>
#include <QScrollBar>
#include <QStyleOptionSlider>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>

namespace sdx {

namespace {

// Columns in characters: time, direction, offset, the bytes (three characters each), their text.
constexpr int kMargin = 4;
// A time such as 12:34:56.789 takes 12 characters, so the direction at 13 leaves one blank. The
// offset field covers 16 to 28 and the bytes start at 16 + 13 + 2 = 31; painting and hit testing
// both use these constants.
constexpr int kTimeColumn = 0;
constexpr int kDirectionColumn = 13;
constexpr int kOffsetColumn = 16;
constexpr int kOffsetWidth = 13;
constexpr int kHexColumn = kOffsetColumn + kOffsetWidth + 2;
constexpr int kTextColumn = kHexColumn + 3 * int(TrafficHistory::kBytesPerRow) + 1;
constexpr int kColumns = kTextColumn + int(TrafficHistory::kBytesPerRow);

// How one byte is drawn. A default Look, the base background and the regular face, is also what a
// byte without a mark gets.
struct Look {
    QColor background; // invalid: the view's base
    bool bold = false;
};

// The colours of a light window, as the view has always drawn them.
const HexShades kLightShades{
    QColor(0xA8, 0xDC, 0xA8), QColor(0xE0, 0xF1, 0xE0), QColor(0xB4, 0xC8, 0xEE),
    QColor(0xE4, 0xEB, 0xF8), QColor(0xF7, 0xC6, 0xC6), QColor(0xEC, 0x98, 0x98),
    QColor(0xFF, 0xF1, 0xBF), QColor(0xF2, 0xD7, 0x6B), QColor(0xFF, 0xD7, 0xA6),
    QColor(0xEC, 0xF1, 0xFA), QColor(0x1E, 0x6B, 0x1E), QColor(0x1F, 0x4F, 0xA0),
    QColor(0x20, 0x20, 0x20)};

// A shade's hue laid over a dark base, weight 0 to 1.
QColor tint(const QColor &base, const QColor &hue, double weight)
{
    // A straight blend of one channel: a base of 32 and a hue of 168 at weight 0.3 give 32 + 40.8,
    // rounded to 73.
    const auto mix = [&](int from, int to) {
        return int(std::lround(from + (to - from) * weight));
    };
    return QColor(mix(base.red(), hue.red()), mix(base.green(), hue.green()),
                  mix(base.blue(), hue.blue()));
}

// Relative luminance, 0 to 1, and the contrast ratio of two colours (1 to 21).
double luminance(const QColor &colour)
{
    // Undoes the sRGB curve, because the three weights below apply to linear light.
    const auto linear = [](double c) {
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF())
           + 0.0722 * linear(colour.blueF());
}

double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // The 0.05 keeps black from dividing by zero: white on black gives 1.05 / 0.05 = 21, and two
    // equal colours give 1. The order of the arguments does not matter.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Chooses the background and the face of one byte from its role in the mark and the mark's
// verdict. A dropped byte is settled first, so it looks the same under every verdict.
Look lookOf(const HexShades &shades, Direction direction, const Mark &mark, std::uint64_t offset)
{
    const ByteRole role = RoleOf(mark, offset);
    const bool frameByte = role == ByteRole::Start || role == ByteRole::End;
    if (role == ByteRole::Dropped)
        return {shades.dropped};
    switch (mark.verdict) {
    case Verdict::Good: {
        const bool sent = direction == Direction::Sent;
        if (frameByte)
            return {sent ? shades.sentFrameByte : shades.goodFrameByte, true};
        // Odd-numbered groups are shaded and even ones left plain, so that neighbours can be told
        // apart. This is done only where the start of the mark is known.
        if (mark.startKnown && GroupOf(mark, offset) % 2 == 1)
            return {sent ? shades.sentGroup : shades.goodGroup};
        return {};
    }
    case Verdict::Open:
        return {frameByte ? shades.openFrameByte : shades.open, frameByte};
    // These verdicts share the unusable colours after the switch. With no default label, a
    // compiler that checks enumerators can report a Verdict added later.
    case Verdict::Empty:
    case Verdict::NotWholeGroups:
    case Verdict::TooLong:
    case Verdict::CutShort:
        break;
    }
    return {frameByte ? shades.unusableFrameByte : shades.unusable, frameByte};
}

// The marks of the rows on screen, looked up byte by byte in order.
class RowMarks {
public:
    RowMarks(const TrafficHistory &history, const std::vector<HistoryRow> &rows) : history_(history)
    {
        // The marks of the received rows are fetched once, for the span from the lowest begin to
        // the highest end. With no received row the span stays UINT64_MAX to 0, and the test below
        // skips the lookup.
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

    // Sent marks are fetched per entry and kept while the rows belong to the same one. The pointer
    // returned leads into these lists, so it holds only until a later call replaces the sent
    // marks. Null means that no mark ends after the offset.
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
        // A binary search for the first mark ending after the offset, so the marks must be sorted.
        // Ends are exclusive: with marks ending at 10 and 20, offset 10 finds the second. The
        // begin is not compared, so the marks are taken to follow one another without gaps.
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
    // One character for each byte keeps the text column aligned, and the result stays within 0x20
    // to 0x7E, the range of the glyph tables.
    return byte >= 0x20 && byte < 0x7F ? char(byte) : '.';
}

// While the view follows the newest rows, the range grows with every refresh, but the slider
// moves a pixel only now and then: the bar is drawn again only when what it shows changed. A bar
// costs more to draw than it seems: its long lines are filled by Qt's painting threads, each
// drawing a handful of thread wake-ups.
class RowScrollBar : public QScrollBar {
public:
    RowScrollBar(Qt::Orientation orientation, QWidget *parent) : QScrollBar(orientation, parent) {}

    // Changes the bar with its drawing held back, then compares what it would show before and
    // after. The snapshot must be taken before the first setter.
    void setRows(int maximum, int page, int value)
    {
        const Shown before = shown();
        // QAbstractSlider asks for a drawing on every change of its range, whatever it shows.
        setAttribute(Qt::WA_UpdatesDisabled, true);
        setPageStep(page);
        setSingleStep(1);
        // The range comes before the value: setValue() clamps to the range in force, so a value in
        // the newly grown part would be cut to the old maximum.
        setRange(0, maximum);
        setValue(value);
        // The attribute is set directly because setUpdatesEnabled(true) would itself ask for a
        // drawing and undo the saving.
        setAttribute(Qt::WA_UpdatesDisabled, false);
        if (shown() != before)
            update();
    }

private:
    // What the bar's picture is judged by: the slider's place in pixels, whether it stands at
    // either end, and whether there is anything to scroll.
    struct Shown {
        QRect slider;
        bool atMinimum = false;
        bool atMaximum = false;
        bool enabled = false;
        friend bool operator==(const Shown &, const Shown &) = default;
    };

    Shown shown() const
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        // The style works out the slider's rectangle from the present range and value. One more
        // row among thousands often gives the same pixels, and so an equal Shown.
        return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider,
                                        this),
                value() == minimum(), value() == maximum(), minimum() < maximum()};
    }
};

} // namespace

// A light base takes the fixed colours; a dark one gets the same hues blended into it, with more
// weight for the bytes that frame a message than for those inside. The values are given by
// position, so their order must follow the members of HexShades. The last three are for labels and
// the outline, not backgrounds, and are not blended.
HexShades HexShadesFor(const QPalette &palette)
{
    const QColor base = palette.color(QPalette::Base);
    if (base.lightness() >= 128)
        return kLightShades;
    const HexShades &hue = kLightShades;
    return {tint(base, hue.goodFrameByte, 0.3), tint(base, hue.goodGroup, 0.15),
            tint(base, hue.sentFrameByte, 0.3), tint(base, hue.sentGroup, 0.15),
            tint(base, hue.unusable, 0.25),     tint(base, hue.unusableFrameByte, 0.35),
            tint(base, hue.open, 0.2),          tint(base, hue.openFrameByte, 0.3),
            tint(base, hue.dropped, 0.3),       tint(base, hue.sentRow, 0.12),
            QColor(0x7C, 0xC8, 0x7C),           QColor(0x8C, 0xAE, 0xEE),
            palette.color(QPalette::Text)};
}

// Takes whichever of the palette's text colour and black stands out more on the shade; a tie goes
// to the palette. In a dark window, pale text thus gives way to black only where the shade is
// light enough.
QColor TextOnShade(const QColor &shade, const QPalette &palette)
{
    const QColor text = palette.color(QPalette::Text);
    const QColor black(Qt::black);
    return contrast(text, shade) >= contrast(black, shade) ? text : black;
}

// The glyphs of the characters the view draws (printable ASCII), looked up once per font: the
// view draws a few thousand per picture, and a byte's text needs no shaping. Each picture gathers
// its glyphs by face and colour and draws each gathering as one run.
struct HexView::Glyphs {
    struct Face {
        explicit Face(const QFont &font) : raw(QRawFont::fromFont(font))
        {
            QString ascii;
            // The last step takes c to 0x7F, which still fits a signed char, so the loop ends
            // without overflow.
            for (char c = kFirst; c <= kLast; ++c)
                ascii.append(QLatin1Char(c));
            const QList<quint32> found
                = raw.isValid() ? raw.glyphIndexesForString(ascii) : QList<quint32>();
            // Glyph index 0 is the font's sign for a missing glyph. One missing character makes
            // the face incomplete; its tables then stay zero, and TextRuns must not read them.
            complete = found.size() == ascii.size() && !found.contains(0u);
            if (!complete)
                return;
            const QList<QPointF> advances = raw.advancesForGlyphIndexes(found);
            for (qsizetype i = 0; i < found.size(); ++i) {
                glyph[std::size_t(i)] = found[i];
                advance[std::size_t(i)] = advances[i].x();
            }
        }

        static constexpr char kFirst = 0x20;
        static constexpr char kLast = 0x7E;
        QRawFont raw;
        std::array<quint32, kLast - kFirst + 1> glyph{};
        std::array<qreal, kLast - kFirst + 1> advance{};
        bool complete = false;
    };

    // Also prepares the two hex digits of every byte value, so painting formats nothing: 10
    // becomes \"0A\", padded to two places.
    explicit Glyphs(const QFont &font) : font(font), bold(boldOf(font)), regular(font), heavy(bold)
    {
        for (int byte = 0; byte < 256; ++byte) {
            const QString hex = QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
            hexText[std::size_t(byte)] = {char(hex[0].unicode()), char(hex[1].unicode())};
        }
    }

    static QFont boldOf(QFont font)
    {
        font.setBold(true);
        return font;
    }

    QFont font;
    // Must stay declared above heavy, which is built from it: members are initialised in the order
    // of their declaration.
    QFont bold;
    Face regular;
    Face heavy;
    std::array<std::array<char, 2>, 256> hexText{};
};

namespace {

// Backgrounds of neighbouring cells in one colour, filled as one rectangle.
class Band {
public:
    // Holds one pending rectangle and paints it when a cell does not continue it or the band is
    // destroyed. A copy would paint the same rectangle again, hence no copying.
    explicit Band(QPainter &painter) : painter_(painter) {}
    Band(const Band &) = delete;
    Band &operator=(const Band &) = delete;
    ~Band() { fill(); }

    void add(const QRect &rect, const QColor &colour)
    {
        // QRect::right() is the last pixel inside, so a neighbour starts at right() + 1. With
        // 8-pixel characters, a hex cell at 100 widened by the gap covers 100 to 123, and the next
        // one at 124 joins it.
        if (rect_.isValid() && colour == colour_ && rect.left() == rect_.right() + 1
            && rect.top() == rect_.top() && rect.height() == rect_.height()) {
            rect_.setRight(rect.right());
            return;
        }
        fill();
        rect_ = rect;
        colour_ = colour;
    }

private:
    void fill()
    {
        if (rect_.isValid())
            painter_.fillRect(rect_, colour_);
        rect_ = QRect();
    }

    QPainter &painter_;
    QRect rect_;
    QColor colour_;
};

// The text of one picture, gathered by face and colour; drawn once the backgrounds are.
class TextRuns {
public:
    TextRuns(QPainter &painter, const HexView::Glyphs &glyphs) : painter_(painter), glyphs_(glyphs)
    {}

    void add(QPointF baseline, std::string_view text, const QColor &colour, bool bold = false)
    {
        const HexView::Glyphs::Face &face = bold ? glyphs_.heavy : glyphs_.regular;
        if (!face.complete) {
            // A font without every glyph is drawn as text, at once, as it always was.
            painter_.setFont(bold ? glyphs_.bold : glyphs_.font);
            painter_.setPen(colour);
            painter_.drawText(baseline, QString::fromLatin1(text.data(), qsizetype(text.size())));
            return;
        }
        // From here the text is only gathered; draw() puts it on the picture. The reference holds
        // until the next runOf() call, which may move the runs.
        Run &run = runOf(colour.rgba(), bold);
        qreal x = baseline.x();
        for (const char c : text) {
            // The tables start at the space: 'A' (0x41) is entry 33. Characters outside the range
            // are clamped to its ends, so the index stays in bounds.
            const auto i = std::size_t(std::clamp(c, face.kFirst, face.kLast) - face.kFirst);
            run.glyphs.append(face.glyph[i]);
            run.positions.append(QPointF(x, baseline.y()));
            x += face.advance[i];
        }
    }

    // The width of a text in the regular face, rounded as the font's metrics round it.
    int width(std::string_view text) const
    {
        // The advances are summed unrounded and rounded once: three digits of 7.2 pixels make 21.6
        // and so 22, where rounding each would give 21.
        const HexView::Glyphs::Face &face = glyphs_.regular;
        if (!face.complete)
            return QFontMetrics(glyphs_.font)
                .horizontalAdvance(QString::fromLatin1(text.data(), qsizetype(text.size())));
        qreal width = 0;
        for (const char c : text)
            width
                += face.advance[std::size_t(std::clamp(c, face.kFirst, face.kLast) - face.kFirst)];
        return int(std::lround(width));
    }

    void draw()
    {
        for (const Run &run : runs_) {
            QGlyphRun glyphs;
            glyphs.setRawFont(run.bold ? glyphs_.heavy.raw : glyphs_.regular.raw);
            glyphs.setGlyphIndexes(run.glyphs);
            glyphs.setPositions(run.positions);
            painter_.setPen(QColor::fromRgba(run.colour));
            // The positions are already viewport coordinates, so each run is drawn from the
            // origin.
            painter_.drawGlyphRun(QPointF(0, 0), glyphs);
        }
        runs_.clear();
    }

private:
    struct Run {
        QRgb colour;
        bool bold;
        QList<quint32> glyphs;
        QList<QPointF> positions;
    };

    Run &runOf(QRgb colour, bool bold)
    {
        // A plain search over the runs, whose number grows with the colours and faces in use, not
        // with the characters drawn.
        for (Run &run : runs_) {
            if (run.colour == colour && run.bold == bold)
                return run;
        }
        runs_.push_back(Run{colour, bold, {}, {}});
        return runs_.back();
    }

    QPainter &painter_;
    const HexView::Glyphs &glyphs_;
    std::vector<Run> runs_;
};

} // namespace

// The two anchors are read one right after the other and name the same moment on two clocks;
// timeText() relies on that pairing.
HexView::HexView(QWidget *parent)
    : QAbstractScrollArea(parent), steadyAnchor_(LineClock::now()),
      wallAnchor_(QDateTime::currentDateTime())
{
    // The row scroll bar must be in place before the font is set: setFont() can lead through
    // changeEvent() and measure() to updateScrollBars(), which casts the vertical bar to this
    // type.
    setVerticalScrollBar(new RowScrollBar(Qt::Vertical, this));
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    measure();
}

void HexView::measure()
{
    const QFontMetrics metrics(font());
    // The width of '0' stands for every character, so the columns line up only in a fixed-pitch
    // font.
    charWidth_ = metrics.horizontalAdvance(QLatin1Char('0'));
    lineHeight_ = metrics.height() + 2;
    // The tables belong to one font and are never altered, so a new font gets a new set.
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
    // One line goes to the header and a partly visible row is not counted: 200 pixels at 18 a line
    // give 182 / 18 = 10 rows. At least 1 is returned, so the page is never empty.
    return std::max(1, (viewport()->height() - lineHeight_) / lineHeight_);
}

void HexView::setHistory(const TrafficHistory *history)
{
    history_ = history;
    // UINT64_MAX stands for nothing drawn yet. It keeps refresh() from returning early and makes
    // it redraw the whole view instead of moving pixels from the former history.
    seenBegin_ = seenEnd_ = UINT64_MAX;
    refresh();
    viewport()->update();
}

// Takes over rows added to or dropped from the history since the last call, and tells whether
// there were any. The former top and ends are saved before they are overwritten, because
// showChangedRows() needs both states.
bool HexView::refresh()
{
    if (!history_)
        return false;
    const std::uint64_t begin = history_->beginRow();
    const std::uint64_t end = history_->endRow();
    if (begin == seenBegin_ && end == seenEnd_)
        return false;
    const bool drawn = seenEnd_ != UINT64_MAX;
    const std::uint64_t shownTop = topRow_;
    const std::uint64_t shownEnd = seenEnd_;
    const std::uint64_t shownReceivedEnd = seenReceivedEnd_;
    seenBegin_ = begin;
    seenEnd_ = end;
    seenReceivedEnd_ = history_->received().end();
    const auto page = std::uint64_t(visibleRows());
    // The top row that puts the newest row at the bottom: rows 0 to 999 with a page of 30 give
    // 970. Fewer rows than a page start at begin, so last is not below begin and the clamp's
    // bounds are valid.
    const std::uint64_t last = end - begin > page ? end - page : begin;
    // A view that follows goes to the newest rows. Otherwise the top row stays where the user left
    // it, unless the history has since dropped it.
    topRow_ = following_ ? last : std::clamp(topRow_, begin, last);
    updateScrollBars();
    if (drawn)
        showChangedRows(shownTop, shownEnd, shownReceivedEnd);
    else
        viewport()->update();
    return true;
}

// Rows never change their bytes once made; only their marks can, while a frame among the last
// bytes received waits for its end (a longer one is too long for good, and stays so). So the
// rows on screen move up by what came (the pixels moved, not drawn again), and only the new
// rows, the rows of a frame that may have ended since, and the top row (which tells its chunk's
// time) are drawn.
void HexView::showChangedRows(std::uint64_t shownTop, std::uint64_t shownEnd,
                              std::uint64_t shownReceivedEnd)
{
    const auto page = std::uint64_t(visibleRows());
    // Moving pixels helps only if some drawn rows remain on screen. A move upwards, a jump of a
    // page or more, or a former top row that is no longer held redraws everything.
    if (topRow_ < shownTop || topRow_ - shownTop >= page || seenBegin_ > shownTop) {
        viewport()->update();
        return;
    }
    const int width = viewport()->width();
    const int shift = int(topRow_ - shownTop) * lineHeight_;
    if (shift > 0) {
        // The rectangle starts below the header, which must stay still. A top row going from 100
        // to 103 at 18 pixels a line moves the rows up by 54.
        viewport()->scroll(0, -shift, QRect(0, lineHeight_, width, viewport()->height()));
        viewport()->update(QRect(0, lineHeight_, width, lineHeight_));
    }
    // Starts at the first new row, then reaches back to the row holding the earliest received byte
    // whose mark may have changed.
    std::uint64_t first = shownEnd;
    const ByteWindow received = history_->received();
    // The min() keeps the unsigned subtraction from wrapping when fewer than kMaxFrameSize bytes
    // have been received: the result is then 0.
    const std::uint64_t open
        = shownReceivedEnd - std::min<std::uint64_t>(shownReceivedEnd, kMaxFrameSize);
    if (open < shownReceivedEnd) {
        const auto row = history_->rowOf(Direction::Received, std::max(open, received.begin()));
        // If no row is found for that byte, everything from the top row down is redrawn.
        first = std::min(first, row.value_or(topRow_));
    }
    // The 1 is the header's line. A first row above the screen counts as the top row, again to
    // keep the subtraction from wrapping.
    const int y = lineHeight_ * (1 + int(std::max(first, topRow_) - topRow_));
    viewport()->update(QRect(0, y, width, viewport()->height() - y));
}

void HexView::updateScrollBars()
{
    // Setting the bars calls scrollContentsBy(), which would take a new top row from half-set bars
    // and could switch following off. The flag makes it ignore these calls.
    adjusting_ = true;
    const std::uint64_t begin = history_ ? history_->beginRow() : 0;
    const std::uint64_t rows = history_ ? history_->endRow() - begin : 0;
    const int page = visibleRows();
    // The bar counts from the first row held: with begin 500, 200 rows, a page of 30 and top row
    // 620, the range is 0 to 170 and the value 120. The signed subtraction lets a history shorter
    // than a page come out as 0.
    static_cast<RowScrollBar *>(verticalScrollBar())
        ->setRows(int(std::max<std::int64_t>(0, std::int64_t(rows) - page)), page,
                  int(topRow_ - std::min(topRow_, begin)));
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setSingleStep(charWidth_);
    horizontalScrollBar()->setRange(0, std::max(0, contentWidth() - viewport()->width()));
    xOffset_ = horizontalScrollBar()->value();
    adjusting_ = false;
}

void HexView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // The page changes with the height even when the rows do not, so refresh() is made to run in
    // full.
    seenBegin_ = seenEnd_ = UINT64_MAX;
    refresh();
    // Needed without a history too: refresh() then returns at once, but the horizontal range still
    // depends on the new width.
    updateScrollBars();
}

// The distances are ignored and the state is read from the bars. Reaching the bottom turns
// following on, and leaving it turns it off.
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
    // Goes through the bar, so that scrollContentsBy() sets the top row and following. A row no
    // longer held leads to the first one, and the bar clamps a row too far down.
    verticalScrollBar()->setValue(int(std::max(row, begin) - begin));
}

std::optional<HistoryRow> HexView::rowAt(std::uint64_t row) const
{
    return history_ ? history_->row(row) : std::nullopt;
}

QString HexView::timeText(LineTime at) const
{
    // A chunk 1500 ms after an anchor of 12:00:00.000 reads 12:00:01.500. Only the difference
    // measured by LineClock is added; the wall clock is not read again.
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(at - steadyAnchor_);
    return wallAnchor_.addMSecs(since.count()).toString(QStringLiteral("HH:mm:ss.zzz"));
}

// The place of the byte's two digits in the viewport, or an empty rectangle for a row above or
// below the page. Byte column 2 starts at character 31 + 6 = 37.
QRect HexView::byteRect(Position position) const
{
    if (position.row < topRow_ || position.row >= topRow_ + std::uint64_t(visibleRows()))
        return {};
    const int y = lineHeight_ * (1 + int(position.row - topRow_));
    const int x = kMargin - xOffset_ + (kHexColumn + 3 * position.column) * charWidth_;
    return {x, y, 2 * charWidth_, lineHeight_};
}

// The inverse of the drawing: a point on the hex digits or on the text leads to the same byte, and
// one on the header, the time, the direction or the offset to none.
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
    // A point beyond the end of a short row takes its last byte. The clamp needs a row of at least
    // one byte.
    return Position{number, std::clamp(column, 0, int(row->end - row->begin) - 1)};
}

void HexView::select(Position from, Position to)
{
    // Stored in ascending order, with both ends included, so painting and copying need not know
    // which way the mouse was dragged.
    selection_ = std::minmax(from, to);
    viewport()->update();
    Q_EMIT selectionChanged();
}

void HexView::selectAll()
{
    if (!history_ || history_->beginRow() == history_->endRow())
        return;
    // The end row is exclusive, so the last row is one before it; the test above ensures that
    // there is one.
    const auto last = history_->row(history_->endRow() - 1);
    select({history_->beginRow(), 0}, {history_->endRow() - 1, int(last->end - last->begin) - 1});
}

void HexView::clearSelection()
{
    // With nothing selected there is no change to draw or announce.
    if (!selection_)
        return;
    selection_.reset();
    viewport()->update();
    Q_EMIT selectionChanged();
}

// One line of hex for each selected row still held. From row 5, column 3 to row 7, column 1 this
// gives row 5 from byte 3 on, the whole of row 6, and bytes 0 and 1 of row 7. If the first row was
// dropped, the text starts with the oldest row held.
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
        // The selected column is included while the end of a range is not, hence the + 1; the
        // min() keeps it within the row.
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
    // Without a selection the clipboard keeps what it had.
    if (selection_)
        QApplication::clipboard()->setText(selectedText());
}

// Turns the stored row and column into a direction and an offset. The row is looked up at each
// call because the history may have dropped it since it was picked; the result is then empty.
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
    // A new current byte is also the fixed end of the next drag or Shift+click.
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
        // setCurrent() moves the anchor, so the old one is saved and put back. Further
        // Shift+clicks then extend from the same byte.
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
        // Small movements within the pressed byte select nothing. Once there is a selection,
        // dragging back to that byte shrinks it to the single byte.
        if (*position != *anchor_ || selection_)
            select(*anchor_, *position);
    }
}

void HexView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The first press of the double click has already made the byte current, so no position is
    // worked out here.
    const auto picked = current();
    if (event->button() != Qt::LeftButton || !picked || !history_)
        return;
    const auto mark = history_->markAt(picked->direction, picked->offset);
    if (!mark)
        return;
    const ByteWindow held
        = picked->direction == Direction::Received ? history_->received() : history_->sent();
    // The mark may reach beyond the bytes still held, so it is cut to them: a mark from 90 to 110
    // with bytes held from 100 selects 100 to 109.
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

// Fills backgrounds while walking the rows, draws the gathered glyphs after the last row, and puts
// the outlines on top.
void HexView::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    const QPalette &colours = palette();
    const HexShades shades = HexShadesFor(colours);
    const QRect damaged = event->rect();
    painter.fillRect(damaged, colours.base());
    const int x0 = kMargin - xOffset_;
    const auto at = [&](int column) {
        return x0 + column * charWidth_;
    };
    const QFontMetrics metrics(font());
    // The baseline within a line: the two spare pixels of lineHeight_ are split, one above the
    // text and one below.
    const int ascent = (lineHeight_ - metrics.height()) / 2 + metrics.ascent();
    TextRuns text(painter, *glyphs_);
    // The longest 64-bit number has 20 digits, so to_chars() has room. The view returned by
    // digits() is overwritten by the next call.
    std::array<char, 24> number{};
    const auto digits = [&](std::uint64_t value) {
        const auto end = std::to_chars(number.data(), number.data() + number.size(), value).ptr;
        return std::string_view(number.data(), std::size_t(end - number.data()));
    };

    if (damaged.top() < lineHeight_) {
        painter.fillRect(QRect(0, 0, viewport()->width(), lineHeight_), colours.button());
        const QColor buttonText = colours.color(QPalette::ButtonText);
        text.add(QPointF(at(kTimeColumn), ascent), "Time", buttonText);
        // The six letters end where the right-aligned offsets do: they start at 16 + 13 - 6 = 23.
        text.add(QPointF(at(kOffsetColumn + kOffsetWidth - 6), ascent), "Offset", buttonText);
        for (int column = 0; column < int(TrafficHistory::kBytesPerRow); ++column) {
            const auto &hex = glyphs_->hexText[std::size_t(column)];
            text.add(QPointF(at(kHexColumn + 3 * column), ascent), {hex.data(), 2}, buttonText);
        }
        text.add(QPointF(at(kTextColumn), ascent), "Text", buttonText);
    }
    if (!history_) {
        // The header's glyphs have only been gathered so far, so they must be drawn before
        // leaving.
        text.draw();
        return;
    }

    // Only the rows that the region reaches: the first on screen is row 0, under the header.
    const int firstShown = std::max(0, damaged.top() / lineHeight_ - 1);
    // With 18-pixel lines, damage from 36 to 71 gives rows 1 to 2. The limit is one past the last
    // whole row, so that a partly visible one at the bottom is drawn too.
    const int lastShown = std::min(visibleRows(), damaged.bottom() / lineHeight_ - 1);
    std::vector<HistoryRow> rows;
    for (int i = firstShown; i <= lastShown; ++i) {
        if (const auto row = rowAt(topRow_ + std::uint64_t(i)))
            rows.push_back(*row);
    }
    RowMarks marks(*history_, rows);
    const auto picked = current();
    const std::optional<Mark> currentMark
        = picked ? history_->markAt(picked->direction, picked->offset) : std::nullopt;
    const QColor plain = colours.color(QPalette::Text);
    const QColor paler = colours.color(QPalette::PlaceholderText);
    const QColor highlighted = colours.color(QPalette::HighlightedText);
    const QColor highlight = colours.color(QPalette::Highlight);
    std::vector<QRect> outlines;

    for (std::size_t j = 0; j < rows.size(); ++j) {
        const HistoryRow &row = rows[j];
        // The index on screen, which relies on rows being absent only after the end of the history
        // and not between two others.
        const std::size_t i = j + std::size_t(firstShown);
        const std::uint64_t number = topRow_ + i;
        const int y = lineHeight_ * int(i + 1);
        const int baseline = y + ascent;
        const bool sent = row.direction == Direction::Sent;
        if (sent)
            painter.fillRect(QRect(0, y, at(kHexColumn - 1), lineHeight_), shades.sentRow);
        // The top row tells its chunk's time even when the chunk began above it, paler.
        if (row.opensEntry() || i == 0) {
            const QByteArray time = timeText(row.at).toLatin1();
            text.add(QPointF(at(kTimeColumn), baseline),
                     std::string_view(time.constData(), std::size_t(time.size())),
                     row.opensEntry() ? plain : paler);
        }
        text.add(QPointF(at(kDirectionColumn), baseline), sent ? "TX" : "RX",
                 sent ? shades.sentLabel : shades.receivedLabel);
        const std::string_view offset = digits(row.begin);
        text.add(QPointF(at(kOffsetColumn + kOffsetWidth) - text.width(offset), baseline), offset,
                 plain);

        const ByteWindow bytes = sent ? history_->sent() : history_->received();
        // Two bands, because hex and text cells alternate and a single band would be broken at
        // each byte. Both end with the row, which paints their last stretch.
        Band hexBand(painter);
        Band textBand(painter);
        // Stays -1 while the row has no byte of the current mark. A mark over several rows gets an
        // outline in each.
        int outlineFrom = -1;
        int outlineTo = -1;
        for (std::uint64_t offsetAt = row.begin; offsetAt < row.end; ++offsetAt) {
            const int column = int(offsetAt - row.begin);
            const std::uint8_t byte = bytes.at(offsetAt);
            const Mark *mark = marks.find(row, offsetAt);
            const Look look = mark ? lookOf(shades, row.direction, *mark, offsetAt) : Look{};
            const Position here{number, column};
            const bool selected
                = selection_ && !(here < selection_->first) && !(selection_->second < here);
            const QRect hexCell(at(kHexColumn + 3 * column), y, 2 * charWidth_, lineHeight_);
            const QRect textCell(at(kTextColumn + column), y, charWidth_, lineHeight_);
            // A frame's bytes join up across the gaps between them.
            const bool joined = offsetAt + 1 < row.end && mark && offsetAt + 1 < mark->end;
            // The selection covers the mark's colour, and the pen below follows the same order.
            const QColor background = selected ? highlight : look.background;
            if (background.isValid()) {
                hexBand.add(hexCell.adjusted(0, 0, joined ? charWidth_ : 0, 0), background);
                textBand.add(textCell, background);
            }
            const QColor pen = selected                    ? highlighted
                               : look.background.isValid() ? TextOnShade(look.background, colours)
                                                           : plain;
            const auto &hex = glyphs_->hexText[byte];
            text.add(QPointF(hexCell.left(), baseline), {hex.data(), 2}, pen, look.bold);
            const char shown = printable(byte);
            text.add(QPointF(textCell.left(), baseline), {&shown, 1}, pen);
            if (currentMark && picked->direction == row.direction && offsetAt >= currentMark->begin
                && offsetAt < currentMark->end) {
                if (outlineFrom < 0)
                    outlineFrom = column;
                outlineTo = column;
            }
        }
        if (outlineFrom >= 0) {
            // QRect takes its bottom-right corner as inside. For byte columns 2 to 4 the hex
            // outline runs from one pixel left of character 37 to the first pixel of character 45,
            // just outside the digits.
            outlines.emplace_back(QPoint(at(kHexColumn + 3 * outlineFrom) - 1, y),
                                  QPoint(at(kHexColumn + 3 * outlineTo + 2), y + lineHeight_ - 1));
            outlines.emplace_back(QPoint(at(kTextColumn + outlineFrom), y),
                                  QPoint(at(kTextColumn + outlineTo + 1) - 1, y + lineHeight_ - 1));
        }
    }
    text.draw();
    if (!outlines.empty()) {
        painter.setPen(QPen(shades.outline, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRects(outlines.data(), int(outlines.size()));
    }
}

} // namespace sdx
