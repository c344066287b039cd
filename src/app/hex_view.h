#pragma once

// The traffic monitor's hex view: the rows of a traffic history, newest at the bottom.
//
//   12:04:31.207 RX      1024  FD 00 00 00 7C 03 FF 01 02 ...   ........
//                time of the chunk or frame, on its first row; RX received, TX sent; the
//                offset of the row's first byte in its direction's stream; the bytes; as text
//
// Each byte is drawn as the receiver took it: start and end bytes in bold, the groups of a good
// frame shaded in turn (green received, blue sent), an unusable frame red, a frame still waiting
// for its end yellow, bytes dropped while hunting for a start byte orange. Clicking a byte makes
// it current: its frame is outlined, and currentChanged tells the window to say what the frame is.
// Dragging (or Shift with a click) selects bytes; Copy puts them on the clipboard as hex text,
// one line per row. Double-click selects the current frame.
//
// The view draws only the rows on screen, and only when refresh() finds that the history has
// changed: the window calls it at screen rate at most, and not at all while hidden. It keeps to
// the newest rows while scrolled to the bottom, and otherwise stays where it was. Following them,
// it moves the rows it has drawn up and draws only those that changed.

#include "monitor/traffic_history.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QDateTime>
#include <QPalette>

#include <cstdint>
#include <memory>
#include <optional>

namespace sdx {

// The view's colours. On a light base they are the pastel shades the view has always drawn, with
// black text on them; on a dark base the same hues are laid over the base, darker, and the text
// on them is the palette's.
struct HexShades {
    QColor goodFrameByte;
    QColor goodGroup;
    QColor sentFrameByte;
    QColor sentGroup;
    QColor unusable;
    QColor unusableFrameByte;
    QColor open;
    QColor openFrameByte;
    QColor dropped;
    QColor sentRow;
    QColor receivedLabel;
    QColor sentLabel;
    QColor outline;
};
HexShades HexShadesFor(const QPalette &palette);
// The text colour that reads best on a shade: the palette's text, or black where that reads
// better.
QColor TextOnShade(const QColor &shade, const QPalette &palette);

class HexView : public QAbstractScrollArea {
    Q_OBJECT

public:
    // A byte on a row: column 0 to kBytesPerRow - 1.
    struct Position {
        std::uint64_t row = 0;
        int column = 0;
        friend bool operator==(const Position &, const Position &) = default;
        friend bool operator<(const Position &a, const Position &b)
        {
            return a.row != b.row ? a.row < b.row : a.column < b.column;
        }
    };
    struct Picked {
        Direction direction;
        std::uint64_t offset;
        LineTime at;
    };

    explicit HexView(QWidget *parent = nullptr);

    // What to show; the view reads it on each refresh and paint, so it must outlive the view or
    // be replaced first.
    void setHistory(const TrafficHistory *history);
    // Takes in what the history gained or let go; false when nothing changed.
    bool refresh();

    std::uint64_t topRow() const { return topRow_; }
    int visibleRows() const;
    bool followingNewest() const { return following_; }
    void scrollToRow(std::uint64_t row);

    // Selection, from one byte to another, both included.
    void select(Position from, Position to);
    void selectAll();
    void clearSelection();
    bool hasSelection() const { return selection_.has_value(); }
    QString selectedText() const;
    void copy() const;

    std::optional<Picked> current() const;
    void setCurrent(Position position);
    // Where a byte is drawn in the viewport, for clicking it; empty when not on screen.
    QRect byteRect(Position position) const;
    // A wall-clock text for a line time: "12:04:31.207".
    QString timeText(LineTime at) const;

Q_SIGNALS:
    void currentChanged();
    void selectionChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

public:
    // The glyphs of the view's font, looked up once per font.
    struct Glyphs;

private:
    std::optional<Position> positionAt(QPoint point) const;
    std::optional<HistoryRow> rowAt(std::uint64_t row) const;
    void updateScrollBars();
    void showChangedRows(std::uint64_t shownTop, std::uint64_t shownEnd,
                         std::uint64_t shownReceivedEnd);
    void measure();
    int contentWidth() const;

    const TrafficHistory *history_ = nullptr;
    std::uint64_t seenBegin_ = 0;
    std::uint64_t seenEnd_ = 0;
    std::uint64_t seenReceivedEnd_ = 0;
    std::uint64_t topRow_ = 0;
    bool following_ = true;
    bool adjusting_ = false;
    std::optional<std::pair<Position, Position>> selection_;
    std::optional<Position> current_;
    std::optional<Position> anchor_;
    std::shared_ptr<const Glyphs> glyphs_;
    int charWidth_ = 8;
    int lineHeight_ = 16;
    int xOffset_ = 0;
    // Line times are monotonic; the wall clock at one moment gives them a time of day.
    LineTime steadyAnchor_;
    QDateTime wallAnchor_;
};

} // namespace sdx
