#include "fixed_layout.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>

#include <algorithm>

namespace sdx {

namespace {

// The room a control needs to show its text whole in its own font; an empty size for controls
// that show no text of their own (the pictures, the empty lists).
QSize roomNeeded(const QWidget *control)
{
    const QFontMetrics metrics = control->fontMetrics();
    const int line = metrics.height();
    if (const auto *label = qobject_cast<const QLabel *>(control))
        return label->text().isEmpty() ? QSize() : label->sizeHint();
    if (const auto *box = qobject_cast<const QLineEdit *>(control)) {
        // A line edit keeps two pixels beside its text, one above and below it, and the caret.
        const int frame
            = box->hasFrame() ? 2 * box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) : 0;
        const int text = box->text().isEmpty() ? 0 : metrics.horizontalAdvance(box->text()) + 5;
        return QSize(text + frame, line + 2 + frame);
    }
    if (const auto *button = qobject_cast<const QPushButton *>(control))
        return button->text().isEmpty()
                   ? QSize()
                   : QSize(metrics.horizontalAdvance(button->text()) + 8, line + 2);
    if (const auto *frame = qobject_cast<const QGroupBox *>(control))
        return QSize(metrics.horizontalAdvance(frame->title()) + 16, 0);
    if (const auto *list = qobject_cast<const QComboBox *>(control)) {
        int widest = 0;
        for (int i = 0; i < list->count(); ++i)
            widest = std::max(widest, metrics.horizontalAdvance(list->itemText(i)));
        return QSize(widest + 24, line + 4);
    }
    if (const auto *bar = qobject_cast<const QProgressBar *>(control))
        return bar->isTextVisible() ? QSize(metrics.horizontalAdvance(bar->text()) + 8, line)
                                    : QSize();
    if (qobject_cast<const QCheckBox *>(control)) {
        const QStyle *style = control->style();
        return QSize(style->pixelMetric(QStyle::PM_IndicatorWidth),
                     style->pixelMetric(QStyle::PM_IndicatorHeight));
    }
    return QSize();
}

} // namespace

TwipScale ScreenScale(const QWidget &window, qreal zoom)
{
    return TwipScale(window.logicalDpiX(), window.logicalDpiY(), zoom);
}

FixedLayout::FixedLayout(const QWidget &window) : window_(window), scale_(ScreenScale(window)) {}

void FixedLayout::place(QWidget *control, const Twips &where)
{
    placed_.emplace_back(control, where);
    control->setGeometry(scale_.rect(where));
}

QSize FixedLayout::fit(int clientWidthTwips, int clientHeightTwips)
{
    qreal zoom = 1.0;
    for (int round = 0; round < 4; ++round) {
        qreal needed = 1.0;
        for (const auto &[control, where] : placed_) {
            const QSize room = roomNeeded(control);
            needed = std::max({needed, qreal(room.width()) / std::max(1, control->width()),
                               qreal(room.height()) / std::max(1, control->height())});
        }
        if (needed <= 1.0)
            break;
        // Rounding to whole pixels can leave a control a pixel short; the next round sees it.
        zoom *= needed + 0.01;
        scale_ = ScreenScale(window_, zoom);
        for (const auto &[control, where] : placed_)
            control->setGeometry(scale_.rect(where));
    }
    return scale_.size(clientWidthTwips, clientHeightTwips);
}

} // namespace sdx
