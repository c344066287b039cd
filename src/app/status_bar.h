#pragma once

// The main window's status bar: a few fields in words, on two lines under the panel.
//
//   line 0   the port and its state                  what is going on (a collection run, ...)
//   line 1   frames per second and in total          unusable frames and dropped bytes
//
// Each field asks its provider what to show, a few times a second and never more often, so that
// the part that owns a state need not tell the bar about every change; a part that would rather
// tell (from a signal, say) adds its field without a provider and sets it. A provider is asked
// while its field shows a text (Asking::WhileShown), or, for an owner that tells the bar when its
// state may have changed (Asking::WhenWoken), only until the fields stand still. At rest the bar
// does not ask at all: once no field has changed for kStillAfter (longer than any rate's window)
// and no WhileShown field shows a text, its timer stops, and wake() starts it again. Owners call
// wake() whenever their state may have changed (bytes arriving, a port opened, a recording
// started); adding a field and showing the bar wake it too. A wake() that comes once the providers
// are due has them asked in the same wake-up of the program, after what woke it; the timer only
// stands in for wakes that stop coming, so a steady stream costs the bar no wake-up of its own. Any
// part can add a field: it goes at the end of its line's left or right side. An empty text hides a
// field; the lines keep their height, so the window never changes size.
//
// A field that reports trouble (alert) is drawn bold on a red tint. The fields draw with the
// active colours even while the window is disabled during a collection run, so they stay
// readable. The bar never makes the window wider: a text that does not fit is cut short with an
// ellipsis and shown whole in its tooltip.
//
// A screen reader reads each field as a label with its whole text (the tooltip as its
// description) and the bar by the texts of all its fields; it hears changes a few times a second
// at most.

#include "accessible_views.h"

#include <QStatusBar>
#include <QString>
#include <QTimer>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <utility>

class QHBoxLayout;

namespace sdx {

struct StatusField {
    StatusField() = default;
    StatusField(QString text, bool alert = false, QString toolTip = QString())
        : text(std::move(text)), alert(alert), toolTip(std::move(toolTip))
    {}

    QString text;
    bool alert = false;
    // Shown on hover; without one, a text cut short is shown whole.
    QString toolTip;

    friend bool operator==(const StatusField &, const StatusField &) = default;
};

class StatusBar : public QStatusBar, public SpokenWidget {
    Q_OBJECT

public:
    static constexpr int kLines = 2;
    static constexpr std::chrono::milliseconds kRefreshInterval{250};
    static constexpr std::chrono::milliseconds kStillAfter{1500};
    // How much later than due the timer asks when no wake() came to do it.
    static constexpr std::chrono::milliseconds kFollow{20};

    enum class Side { Left, Right };
    enum class Asking { WhileShown, WhenWoken };
    using Provider = std::function<StatusField()>;

    explicit StatusBar(QWidget *parent = nullptr);

    // A new field at the end of one side of a line (0 or 1), named for setField and field().
    void addField(const QString &name, int line, Side side, Provider provider = {},
                  Asking asking = Asking::WhileShown);
    void setField(const QString &name, const StatusField &field);
    // What a field shows now; empty for a field that does not exist.
    StatusField field(const QString &name) const;
    // The widget that shows a field, for tests and screenshots.
    QWidget *fieldWidget(const QString &name) const;

    const SpokenChanges &spokenChanges() const { return spoken_; }
    // Asks every provider now; the timer does so while the bar is shown and something changes.
    // True when a field changed.
    bool refresh();
    // Something a provider tells may have changed: the providers are asked within
    // kRefreshInterval, and again until the fields stand still. Cheap enough for every chunk.
    void wake();
    // Whether the providers are being asked a few times a second.
    bool awake() const { return timer_.isActive(); }

    // The window's width is the panel's: the bar takes what it is given.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    QAccessible::Role spokenRole() const override { return QAccessible::StatusBar; }
    // The shown fields' texts, line by line and left to right.
    QString spokenName() const override;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    class FieldView;
    struct Entry {
        FieldView *view;
        Provider provider;
        Asking asking;
    };

    // Whether a field asks to be asked again whatever changes.
    bool polled() const;

    std::array<QHBoxLayout *, kLines> lines_{};
    std::array<int, kLines> leftCount_{};
    void tick();

    std::map<QString, Entry> fields_;
    QTimer timer_;
    SpokenChanges spoken_;
    std::chrono::steady_clock::time_point lastChange_{};
    std::chrono::steady_clock::time_point lastRefresh_{};
    bool tickPosted_ = false;
};

} // namespace sdx
