#pragma once

// An incoming display draws its value text from glyphs looked up once per font size. A value text
// holds only digits, a sign, the decimal separator, "E" and the letters of "NaN" and "Inf": it
// needs no shaping (nothing joins, nothing reorders), so its glyphs come from a table and its
// width is the sum of their advances, known before anything is drawn. With digits of equal width
// (tabular figures) a changing value keeps its place instead of dancing.

#include "accessible_views.h"

#include <QFont>
#include <QGlyphRun>
#include <QLabel>
#include <QList>
#include <QRawFont>
#include <QString>

class QPaintEvent;

namespace sdx {

// The font itself when its ten digits have one advance; otherwise the system's fixed-pitch font
// at the same size, whose digits always do.
QFont TabularFont(const QFont &font);

// The glyphs of every character a value text can hold, in one font.
class ValueGlyphs {
public:
    ValueGlyphs(const QFont &font, const QString &decimalPoint);

    const QFont &font() const { return font_; }
    // Whether every character of text has its glyph in the font (a caption such as "Value 1"
    // has not).
    bool covers(QStringView text) const;
    // The width of text as a display draws it: from the glyphs when they cover it, as a label
    // lays it out otherwise.
    qreal width(const QString &text) const;
    // The width of the widest text a value can have: eleven digits with a sign and the separator
    // ("-0.0001234567"), or nine with an exponent ("-1.234568E-38").
    qreal widestValue() const { return widest_; }
    // A covered text as a run of glyphs from its start on the baseline.
    QGlyphRun run(QStringView text) const;
    qreal ascent() const { return raw_.ascent(); }
    qreal descent() const { return raw_.descent(); }
    // Where a framed label starts its text: half an x in from the left.
    int indent() const { return indent_; }

private:
    qsizetype indexOf(QChar c) const;

    QFont font_;
    QRawFont raw_;
    QString alphabet_;
    QList<quint32> glyphs_;
    QList<qreal> advances_;
    qreal widest_ = 0;
    int indent_ = 0;
};

// One incoming display (lblIn): a framed label whose value texts are drawn from glyphs. Texts
// that the glyphs do not cover are drawn as any label draws its text. Only a changed text is
// repainted, without the frame around it. A screen reader hears its accessible name and, once it
// shows a value, the value: "Incoming value 1: 1.5".
class ValueDisplay : public QLabel, public SpokenWidget {
    Q_OBJECT

public:
    explicit ValueDisplay(const QString &text, QWidget *parent = nullptr);

    // Shows text in the glyphs' font.
    void showText(const QString &text, const ValueGlyphs &glyphs);
    // Shows its caption again, as a label in the font it started with, and no value.
    void showCaption(const QString &caption, const QFont &font);
    // The width a text can take in the glyphs' font without being cut.
    qreal room(const ValueGlyphs &glyphs) const;

    QAccessible::Role spokenRole() const override { return QAccessible::StaticText; }
    QString spokenName() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QGlyphRun run_;
    bool drawRun_ = false;
    bool showsValue_ = false;
    qreal ascent_ = 0;
    qreal height_ = 0;
    int indent_ = 0;
};

} // namespace sdx
