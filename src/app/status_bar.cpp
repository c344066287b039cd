/*
 * Shows named fields in rows, each drawn by a FieldView, with contents that are either set
 * directly or fetched from a provider. wake() starts a single-shot timer, and tick() asks the
 * providers and starts it again while something changed lately or a polled field shows text. After
 * that the bar rests until the next wake(), so whoever changes what a provider reads has to call
 * it. While the bar is hidden nothing is timed; showing it refreshes all fields.
 */
#include "status_bar.h"

#include <algorithm>

#include "core/inert_text.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>
#include <QVBoxLayout>

namespace sdx {

namespace {

// Pixels on either side of a field's text, between neighbouring fields and at the right end of the
// rows.
constexpr int kPadding = 4;

// A red that reads as a warning on light and dark windows alike.
QColor alertTint(const QPalette &palette)
{
    return palette.color(QPalette::Active, QPalette::Window).lightness() > 128
               ? QColor(0xF6, 0xC8, 0xC8)
               : QColor(0x80, 0x20, 0x20);
}

// The limit must stay the same as in alertTint(), or dark text could land on the dark red.
QColor alertText(const QPalette &palette)
{
    return palette.color(QPalette::Active, QPalette::Window).lightness() > 128
               ? QColor(0x8B, 0x00, 0x00)
               : QColor(0xFF, 0xE0, 0xE0);
}

} // namespace

// One field of the bar. It is hidden while its text is empty and then takes no room in its row.
class StatusBar::FieldView : public QWidget, public SpokenWidget {
public:
    FieldView(QWidget *parent, Side side, StatusBar &bar) : QWidget(parent), bar_(bar)
    {
        // When a line is short of room, the left side gives way first.
        setSizePolicy(side == Side::Left ? QSizePolicy::Preferred : QSizePolicy::Minimum,
                      QSizePolicy::Fixed);
        // Opaque, a changed field is repainted alone, not the window beneath it with it.
        setAutoFillBackground(true);
        hide();
    }

    const StatusField &shown() const { return field_; }

    QAccessible::Role spokenRole() const override { return QAccessible::StaticText; }
    QString spokenName() const override { return field_.text; }
    QString spokenDescription() const override { return field_.toolTip; }

    // Texts that carry a name from outside (a file's) are shown inert: one line, no escapes. True
    // when the field shows something else now.
    bool display(StatusField field)
    {
        // Made inert before the comparison, because field_ holds inert texts; a raw text with
        // escapes would otherwise count as changed at every refresh.
        field.text = InertText(field.text);
        field.toolTip = InertText(field.toolTip);
        if (field == field_)
            return false;
        // A count that goes on in digits of one width keeps its size: the window is laid out
        // again only when a field needs another.
        const QSize before = sizeHint();
        field_ = field;
        setVisible(!field.text.isEmpty());
        bar_.spoken_.changed(this);
        // The bar is announced too, since its own spoken name is put together from the texts of
        // its fields.
        bar_.spoken_.changed(&bar_);
        if (sizeHint() != before)
            updateGeometry();
        update();
        return true;
    }

    // A text 40 pixels wide asks for 40 + 2 * 4 + 1 = 49, of which paintEvent() has 41 for the
    // text.
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(shownFont());
        // A pixel more than the rounded advance: elidedText cuts a text that fills its room
        // exactly.
        return {metrics.horizontalAdvance(field_.text) + 2 * kPadding + 1, metrics.height() + 2};
    }
    // Room for the ellipsis alone. Only left fields shrink this far; the size policy of right ones
    // makes sizeHint() their minimum.
    QSize minimumSizeHint() const override
    {
        const QFontMetrics metrics(shownFont());
        return {metrics.horizontalAdvance(QStringLiteral("\u2026")) + 2 * kPadding,
                metrics.height() + 2};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setFont(shownFont());
        const QPalette &colours = palette();
        if (field_.alert)
            painter.fillRect(rect(), alertTint(colours));
        // The Active colours are used in every state, so the text does not dim when the window
        // loses the focus.
        painter.setPen(field_.alert ? alertText(colours)
                                    : colours.color(QPalette::Active, QPalette::WindowText));
        const QRect room = rect().adjusted(kPadding, 0, -kPadding, 0);
        painter.drawText(room, Qt::AlignVCenter | Qt::AlignLeft, elided(room.width()));
    }

    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::ToolTip) {
            const auto *help = static_cast<QHelpEvent *>(event);
            // A tooltip of the field's own goes first. Without one, a text that was cut is shown
            // whole, measured with the same width as in paintEvent(); otherwise a tooltip still
            // open is closed.
            if (!field_.toolTip.isEmpty())
                QToolTip::showText(help->globalPos(), field_.toolTip, this);
            else if (elided(width() - 2 * kPadding) != field_.text)
                QToolTip::showText(help->globalPos(), field_.text, this);
            else
                QToolTip::hideText();
            return true;
        }
        // The size hints depend on the font, so the layout has to ask for them again.
        if (event->type() == QEvent::FontChange)
            updateGeometry();
        return QWidget::event(event);
    }

private:
    // An alert is bold and so wider. Measuring, cutting and painting all have to use this font to
    // agree.
    QFont shownFont() const
    {
        QFont shown = font();
        shown.setBold(field_.alert);
        return shown;
    }

    QString elided(int width) const
    {
        return QFontMetrics(shownFont()).elidedText(field_.text, Qt::ElideRight, width);
    }

    StatusBar &bar_;
    StatusField field_;
};

StatusBar::StatusBar(QWidget *parent) : QStatusBar(parent)
{
    InstallAccessibleViews();
    setSizeGripEnabled(false);
    auto *area = new QWidget(this);
    auto *rows = new QVBoxLayout(area);
    rows->setContentsMargins(0, 0, kPadding, 0);
    rows->setSpacing(0);
    // The same height as a field's size hint, fixed so that a row keeps its place while all its
    // fields are hidden.
    const int lineHeight = fontMetrics().height() + 2;
    for (QHBoxLayout *&line : lines_) {
        auto *holder = new QWidget(area);
        holder->setFixedHeight(lineHeight);
        line = new QHBoxLayout(holder);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(kPadding);
        line->addStretch(1);
        rows->addWidget(holder);
    }
    // A permanent widget stays visible while the status bar shows a temporary message.
    addPermanentWidget(area, 1);

    timer_.setSingleShot(true);
    timer_.setInterval(kRefreshInterval + kFollow);
    connect(&timer_, &QTimer::timeout, this, &StatusBar::tick);
}

// The name must be new and the line in range, which is asserted in debug builds only. leftCount_
// is the index of the stretch: with two left fields it stands at 2, and a third inserted there
// pushes it to 3. Without a provider the field stays empty until setField().
void StatusBar::addField(const QString &name, int line, Side side, Provider provider, Asking asking)
{
    Q_ASSERT(line >= 0 && line < kLines && !fields_.count(name));
    QHBoxLayout *into = lines_[std::size_t(line)];
    auto *view = new FieldView(into->parentWidget(), side, *this);
    view->setObjectName(name);
    // Left fields go before the stretch, right ones at the very end.
    if (side == Side::Left)
        into->insertWidget(leftCount_[std::size_t(line)]++, view);
    else
        into->addWidget(view);
    fields_.emplace(name, Entry{view, std::move(provider), asking});
    // The provider was moved into the map, so the parameter can no longer be called.
    if (fields_.at(name).provider) {
        view->display(fields_.at(name).provider());
        wake();
    }
}

// An unknown name is ignored. If the field has a provider, the next refresh replaces what is set
// here.
void StatusBar::setField(const QString &name, const StatusField &field)
{
    if (const auto found = fields_.find(name); found != fields_.end())
        found->second.view->display(field);
}

StatusField StatusBar::field(const QString &name) const
{
    const auto found = fields_.find(name);
    return found == fields_.end() ? StatusField() : found->second.view->shown();
}

QWidget *StatusBar::fieldWidget(const QString &name) const
{
    const auto found = fields_.find(name);
    return found == fields_.end() ? nullptr : found->second.view;
}

// Asks every provider, whatever its way of asking, and does not stop at the first change, as each
// field needs its own display().
bool StatusBar::refresh()
{
    bool changed = false;
    for (auto &[name, entry] : fields_) {
        if (entry.provider && entry.view->display(entry.provider()))
            changed = true;
    }
    if (changed)
        lastChange_ = std::chrono::steady_clock::now();
    return changed;
}

void StatusBar::wake()
{
    if (!isVisible())
        return;
    const auto now = std::chrono::steady_clock::now();
    if (!timer_.isActive()) {
        // Counts the wake as a change, so that ticks go on for kStillAfter even if the providers
        // have nothing new yet.
        lastChange_ = now;
        timer_.start();
    } else if (!tickPosted_ && now - lastRefresh_ >= kRefreshInterval) {
        // With the timer running, a wake that comes kRefreshInterval or more after the last
        // refresh brings the tick forward. The flag lets a burst of wakes queue only one.
        tickPosted_ = true;
        // Queued, so that the providers are not called from inside the code that woke the bar.
        QMetaObject::invokeMethod(this, &StatusBar::tick, Qt::QueuedConnection);
    }
}

void StatusBar::tick()
{
    tickPosted_ = false;
    const auto now = std::chrono::steady_clock::now();
    lastRefresh_ = now;
    refresh();
    // A change found by this refresh is later than now, which makes the difference negative and
    // keeps the timer going. Starting a timer that still runs, as after a queued tick, begins its
    // interval anew.
    if ((now - lastChange_ < kStillAfter || polled()) && isVisible())
        timer_.start();
    else
        timer_.stop();
}

bool StatusBar::polled() const
{
    return std::any_of(fields_.begin(), fields_.end(), [](const auto &field) {
        const Entry &entry = field.second;
        // A polled field without text does not keep the timer running, so its first text needs a
        // wake().
        return entry.provider && entry.asking == Asking::WhileShown
               && !entry.view->shown().text.isEmpty();
    });
}

QString StatusBar::spokenName() const
{
    QStringList texts;
    // Goes through the rows and not the map, so the texts are read in the order they have on the
    // screen. The stretch has no widget and fails the cast.
    for (const QHBoxLayout *line : lines_) {
        for (int i = 0; i < line->count(); ++i) {
            const auto *view = dynamic_cast<const FieldView *>(line->itemAt(i)->widget());
            if (view && !view->shown().text.isEmpty())
                texts.append(view->shown().text);
        }
    }
    return texts.join(QStringLiteral(", "));
}

// With a width of 0, long texts cannot widen the window; the fields are cut instead.
QSize StatusBar::sizeHint() const
{
    return {0, QStatusBar::sizeHint().height()};
}

QSize StatusBar::minimumSizeHint() const
{
    return {0, QStatusBar::minimumSizeHint().height()};
}

void StatusBar::showEvent(QShowEvent *event)
{
    QStatusBar::showEvent(event);
    // wake() does nothing while the bar is hidden, so the fields may be out of date by now.
    refresh();
    wake();
}

void StatusBar::hideEvent(QHideEvent *event)
{
    timer_.stop();
    QStatusBar::hideEvent(event);
}

} // namespace sdx
