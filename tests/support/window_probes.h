#pragma once

// What the windows show, as the tests look at it: the texts of the displays, whether two pictures
// are the same, how often a widget is painted and where, the progress dialog of a collection run
// while it is shown, and the windows open besides the main one.

#include "app/collect_dialog.h"
#include "app/form1.h"

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QPaintEvent>
#include <QPixmap>
#include <QRegion>
#include <QStringList>
#include <QWidget>

namespace sdx::test {

inline QStringList DisplayTexts(const Form1 &form)
{
    QStringList texts;
    for (std::size_t i = 0; i < kSlotCount; ++i)
        texts.append(form.lblIn(i)->text());
    return texts;
}

inline bool SameImage(const QPixmap &a, const QPixmap &b)
{
    return a.toImage().convertToFormat(QImage::Format_ARGB32)
           == b.toImage().convertToFormat(QImage::Format_ARGB32);
}

// Counts the paints of a widget, and what they covered; on a window, also its paint passes (each
// update request paints every widget due and flushes them together) and its layouts.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int paints = 0;
    QRegion painted;
    int passes = 0;
    int layouts = 0;

    void reset()
    {
        paints = passes = layouts = 0;
        painted = QRegion();
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
            painted += static_cast<QPaintEvent *>(event)->region();
        } else if (event->type() == QEvent::UpdateRequest) {
            ++passes;
        } else if (event->type() == QEvent::LayoutRequest) {
            ++layouts;
        }
        return false;
    }
};

inline CollectDialog *ShownCollectDialog()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<CollectDialog *>(w); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

inline QWidgetList OpenWindowsBesides(const QWidget *form)
{
    QWidgetList open;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w != form)
            open.append(w);
    }
    return open;
}

} // namespace sdx::test
