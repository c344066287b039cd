#include "value_display.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

namespace sdx {

QFont TabularFont(const QFont &font)
{
    const QFontMetricsF metrics(font);
    const qreal zero = metrics.horizontalAdvance(QLatin1Char('0'));
    for (char digit = '1'; digit <= '9'; ++digit) {
        if (metrics.horizontalAdvance(QLatin1Char(digit)) != zero) {
            QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
            if (font.pointSizeF() > 0)
                fixed.setPointSizeF(font.pointSizeF());
            else
                fixed.setPixelSize(font.pixelSize());
            fixed.setWeight(font.weight());
            return fixed;
        }
    }
    return font;
}

ValueGlyphs::ValueGlyphs(const QFont &font, const QString &decimalPoint)
    : font_(font), raw_(QRawFont::fromFont(font)),
      alphabet_(QStringLiteral("0123456789-+ENaInf") + decimalPoint)
{
    const QList<quint32> glyphs
        = raw_.isValid() ? raw_.glyphIndexesForString(alphabet_) : QList<quint32>();
    if (glyphs.size() == alphabet_.size() && !glyphs.contains(0u)) {
        glyphs_ = glyphs;
        for (const QPointF &advance : raw_.advancesForGlyphIndexes(glyphs_))
            advances_.append(advance.x());
    }
    indent_ = QFontMetrics(font).horizontalAdvance(QLatin1Char('x')) / 2;
    // Without every glyph the texts are drawn as a label draws them, with the font's own advances.
    const QFontMetricsF metrics(font);
    const auto advance = [&](QChar c) {
        return glyphs_.isEmpty() ? metrics.horizontalAdvance(c) : advances_[indexOf(c)];
    };
    qreal digit = 0;
    for (char d = '0'; d <= '9'; ++d)
        digit = std::max(digit, advance(QLatin1Char(d)));
    qreal point = 0;
    for (QChar c : decimalPoint)
        point += advance(c);
    const qreal minus = advance(QLatin1Char('-'));
    const qreal sign = std::max(minus, advance(QLatin1Char('+')));
    widest_ = std::max(minus + 11 * digit + point,
                       minus + 9 * digit + point + advance(QLatin1Char('E')) + sign);
}

bool ValueGlyphs::covers(QStringView text) const
{
    if (glyphs_.isEmpty())
        return false;
    return std::all_of(text.begin(), text.end(), [this](QChar c) { return indexOf(c) >= 0; });
}

qreal ValueGlyphs::width(const QString &text) const
{
    if (!covers(text))
        return QFontMetricsF(font_).horizontalAdvance(text);
    qreal width = 0;
    for (QChar c : text)
        width += advances_[indexOf(c)];
    return width;
}

QGlyphRun ValueGlyphs::run(QStringView text) const
{
    QList<quint32> glyphs;
    QList<QPointF> positions;
    glyphs.reserve(text.size());
    positions.reserve(text.size());
    qreal x = 0;
    for (QChar c : text) {
        const qsizetype i = indexOf(c);
        glyphs.append(glyphs_[i]);
        positions.append(QPointF(x, 0));
        x += advances_[i];
    }
    QGlyphRun run;
    run.setRawFont(raw_);
    run.setGlyphIndexes(glyphs);
    run.setPositions(positions);
    return run;
}

qsizetype ValueGlyphs::indexOf(QChar c) const
{
    return alphabet_.indexOf(c);
}

ValueDisplay::ValueDisplay(const QString &text, QWidget *parent) : QLabel(text, parent)
{
    InstallAccessibleViews();
    // The display fills its own background with the painter that draws its text: an opaque
    // display repaints only itself (not the group box beneath it, frame and all), and with one
    // painter rather than two (Qt's background fill opens one of its own).
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QString ValueDisplay::spokenName() const
{
    const QString name = accessibleName().isEmpty() ? objectName() : accessibleName();
    return showsValue_ ? name + QStringLiteral(": ") + text() : name;
}

void ValueDisplay::showText(const QString &text, const ValueGlyphs &glyphs)
{
    if (font() != glyphs.font())
        setFont(glyphs.font());
    showsValue_ = true;
    drawRun_ = glyphs.covers(text);
    if (drawRun_) {
        run_ = glyphs.run(text);
        ascent_ = glyphs.ascent();
        height_ = glyphs.ascent() + glyphs.descent();
        indent_ = glyphs.indent();
    }
    // The label keeps the text (for whoever reads it, a screen reader too) and repaints its
    // contents when the text changed.
    setText(text);
}

void ValueDisplay::showCaption(const QString &caption, const QFont &font)
{
    if (this->font() != font)
        setFont(font);
    showsValue_ = false;
    drawRun_ = false;
    setText(caption);
}

// One pixel to spare for the edge of the last glyph.
qreal ValueDisplay::room(const ValueGlyphs &glyphs) const
{
    return contentsRect().width() - glyphs.indent() - 1;
}

// Placed as a left-aligned, vertically centred label text is placed, to the pixel. The frame is
// drawn only when the region reaches it: a changed text repaints the contents alone. A disabled
// display (its style may etch the text) and one whose layout runs from the right leave the
// drawing to the label.
void ValueDisplay::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), palette().brush(backgroundRole()));
    if (!drawRun_ || !isEnabled() || layoutDirection() == Qt::RightToLeft) {
        painter.end();
        QLabel::paintEvent(event);
        return;
    }
    painter.setPen(palette().color(foregroundRole()));
    const QRect contents = contentsRect();
    const qreal top = contents.top() + (contents.height() - height_) / 2;
    painter.drawGlyphRun(QPointF(contents.left() + indent_, top + ascent_), run_);
    if (!contents.contains(event->rect()))
        drawFrame(&painter);
}

} // namespace sdx
