/*
 * Gives Qt accessible interfaces for the program's own widgets and reports their changes at a
 * limited rate. When Qt asks, makeInterface picks by type: a SpokenWidget first, then a
 * ChoiceList, then a window marked by a property; for anything else it returns null and Qt turns
 * to its other factories. The interfaces keep no text of their own but ask the widget on each
 * query. SpokenChanges, by contrast, remembers what it last told for each widget, and one timer
 * spaces the reports of them all.
 */
#include "accessible_views.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QWidget>

#include <algorithm>

namespace sdx {

namespace {

const char *const kWindowRole = "sdxSpokenAsWindow";

class SpokenAccessible : public QAccessibleWidget {
public:
    SpokenAccessible(QWidget *widget, const SpokenWidget &spoken)
        : QAccessibleWidget(widget, spoken.spokenRole()), spoken_(spoken)
    {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return spoken_.spokenName();
        if (t == QAccessible::Description) {
            if (QString description = spoken_.spokenDescription(); !description.isEmpty())
                return description;
        }
        return QAccessibleWidget::text(t);
    }

private:
    // Refers to the widget this interface was made for, so it is valid only while that widget
    // lives.
    const SpokenWidget &spoken_;
};

// A drop-down named for what it chooses, its choice as the value; the popup's list is its child,
// and it opens as Qt's own drop-down does.
class NamedComboAccessible : public QAccessibleWidget {
public:
    explicit NamedComboAccessible(QComboBox *box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return box()->currentText();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.expandable = true;
        state.expanded = box()->view()->isVisible();
        return state;
    }

    // The popup's list counts as a child even while it is closed, since view() returns it whether
    // or not it is shown.
    int childCount() const override { return 1; }
    QAccessibleInterface *child(int index) const override
    {
        return index == 0 ? QAccessible::queryAccessibleInterface(box()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child && child->object() == box()->view() ? 0 : -1;
    }

    QStringList actionNames() const override
    {
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString &action) override
    {
        // Both names toggle the popup, so repeating either one closes what it opened.
        if (action == showMenuAction() || action == pressAction()) {
            if (box()->view()->isVisible())
                box()->hidePopup();
            else
                box()->showPopup();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

private:
    // The cast needs no check because the constructor accepts nothing but a QComboBox.
    QComboBox *box() const { return static_cast<QComboBox *>(widget()); }
};

QAccessibleInterface *makeInterface(const QString &, QObject *object)
{
    auto *widget = qobject_cast<QWidget *>(object);
    if (!widget)
        return nullptr;
    // SpokenWidget is not a QObject, so qobject_cast cannot find it; dynamic_cast crosses over
    // from the QWidget base. Being tested first, it also wins for a widget that is a ChoiceList as
    // well.
    if (const auto *spoken = dynamic_cast<const SpokenWidget *>(widget))
        return new SpokenAccessible(widget, *spoken);
    // Asked for once, often before the list has its name.
    if (auto *box = qobject_cast<ChoiceList *>(widget))
        return new NamedComboAccessible(box);
    if (widget->isWindow() && widget->property(kWindowRole).toBool())
        return new QAccessibleWidget(widget, QAccessible::Window);
    return nullptr;
}

} // namespace

ChoiceList::ChoiceList(QWidget *parent) : QComboBox(parent)
{
    InstallAccessibleViews();
}

void InstallAccessibleViews()
{
    // A local static is initialised at the first call only, which lets every ChoiceList
    // constructor call this freely.
    static const bool installed = [] {
        QAccessible::installFactory(&makeInterface);
        return true;
    }();
    Q_UNUSED(installed);
}

// Call this before Qt first asks for the window's interface: Qt caches the one it gets, so a later
// mark would leave the role as it was.
void SpeakAsWindow(QWidget *window)
{
    InstallAccessibleViews();
    window->setProperty(kWindowRole, true);
}

SpokenChanges::SpokenChanges(QObject *parent) : QObject(parent)
{
    timer_.setSingleShot(true);
    timer_.setInterval(kIntervalMs);
    connect(&timer_, &QTimer::timeout, this, &SpokenChanges::tellPending);
}

void SpokenChanges::changed(QWidget *widget)
{
    auto found = std::find_if(told_.begin(), told_.end(),
                              [widget](const Told &told) { return told.widget == widget; });
    if (found == told_.end()) {
        // The empty texts stand for nothing told yet, so any name or description that is not empty
        // counts as a change.
        told_.push_back(Told{widget, QString(), QString(), false});
        found = std::prev(told_.end());
    }
    // The timer is shared, so a change of one widget also waits for a report just made about
    // another. With changes at 0, 100 and 400 ms, the first is told at once and the other two
    // become one report at 500 ms.
    if (timer_.isActive()) {
        found->pending = true;
        return;
    }
    if (tell(*found))
        timer_.start();
}

bool SpokenChanges::tell(Told &told)
{
    told.pending = false;
    // A destroyed widget leaves the QPointer null, the cast then gives null, and nothing is told.
    const auto *spoken = dynamic_cast<const SpokenWidget *>(told.widget.data());
    if (!spoken)
        return false;
    bool toldAny = false;
    if (QString name = spoken->spokenName(); name != told.name) {
        told.name = std::move(name);
        QAccessibleEvent event(told.widget.data(), QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
        Q_EMIT toldChange(told.widget.data(), QAccessible::NameChanged);
        toldAny = true;
    }
    if (QString description = spoken->spokenDescription(); description != told.description) {
        told.description = std::move(description);
        QAccessibleEvent event(told.widget.data(), QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&event);
        Q_EMIT toldChange(told.widget.data(), QAccessible::DescriptionChanged);
        toldAny = true;
    }
    return toldAny;
}

void SpokenChanges::tellPending()
{
    bool toldAny = false;
    for (Told &told : told_) {
        // tell() stands on the left of the || so that it runs for each pending widget; on the
        // right, it would be skipped once one had been told.
        if (told.pending)
            toldAny = tell(told) || toldAny;
    }
    // Entries of destroyed widgets go only after the loop, as erasing inside it would invalidate
    // the iteration.
    std::erase_if(told_, [](const Told &told) { return told.widget.isNull(); });
    // Restarting only after a report keeps the spacing while values change and lets the timer rest
    // once they stop.
    if (toldAny)
        timer_.start();
}

} // namespace sdx
