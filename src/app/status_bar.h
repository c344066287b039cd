#pragma once

// The main window's status bar: a few fields in words, on two lines under the panel.
//
//   line 0   the port and its state                  what is going on (a collection run, ...)
//   line 1   frames per second and in total          unusable frames and dropped bytes
//
// Each field asks its provider what to show, a few times a second and never more often, so that
// the part that owns a state need not tell the bar about every change; a part that would rather
// tell (from a signal, say) adds its field without a provider and sets it. Any part can add a
// field: it goes at the end of its line's left or right side. An empty text hides a field; the
// lines keep their height, so the window never changes size.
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

    enum class Side { Left, Right };
    using Provider = std::function<StatusField()>;

    explicit StatusBar(QWidget *parent = nullptr);

    // A new field at the end of one side of a line (0 or 1), named for setField and field().
    void addField(const QString &name, int line, Side side, Provider provider = {});
    void setField(const QString &name, const StatusField &field);
    // What a field shows now; empty for a field that does not exist.
    StatusField field(const QString &name) const;
    // The widget that shows a field, for tests and screenshots.
    QWidget *fieldWidget(const QString &name) const;

    const SpokenChanges &spokenChanges() const { return spoken_; }
    // Asks every provider now; the timer does so while the bar is shown.
    void refresh();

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
    };

    std::array<QHBoxLayout *, kLines> lines_{};
    std::array<int, kLines> leftCount_{};
    std::map<QString, Entry> fields_;
    QTimer timer_;
    SpokenChanges spoken_;
};

} // namespace sdx
