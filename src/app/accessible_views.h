#pragma once

// What a screen reader is told about the program's own widgets where Qt's interfaces say too
// little:
//
//   SpokenWidget   a widget that shows a changing value says it in its accessible name or
//                  description ("Incoming value 1: 1.5"), read afresh on every query;
//   SpokenChanges  tells a screen reader that such a widget changed, at most every kIntervalMs
//                  per widget and only when what it says differs from what was last told, so
//                  that a display repainted thirty times a second costs two events at most;
//   a drop-down of the program's own class (ChoiceList, PortList) with an accessible name keeps
//                  it ("Port"), with its current text as the value: Qt's own interface on Linux
//                  names a drop-down by its text ("COM301"), and it answers first for QComboBox;
//   a top-level window that is a plain widget is a window, not a filler (SpeakAsWindow).
//
// InstallAccessibleViews puts the factory in place; the windows call it before anything asks.

#include <QAccessible>
#include <QComboBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <vector>

class QWidget;

namespace sdx {

class SpokenWidget {
public:
    virtual QAccessible::Role spokenRole() const = 0;
    virtual QString spokenName() const = 0;
    // Empty: the widget's own description or tooltip.
    virtual QString spokenDescription() const { return {}; }

protected:
    ~SpokenWidget() = default;
};

// A drop-down list, not editable, that a screen reader reads by its accessible name.
class ChoiceList : public QComboBox {
    Q_OBJECT

public:
    explicit ChoiceList(QWidget *parent = nullptr);
};

// Once per program; later calls do nothing.
void InstallAccessibleViews();

// The window's accessible role is a window's.
void SpeakAsWindow(QWidget *window);

class SpokenChanges : public QObject {
    Q_OBJECT

public:
    static constexpr int kIntervalMs = 500;

    explicit SpokenChanges(QObject *parent = nullptr);

    // widget is a SpokenWidget. A change with nothing told lately is told at once; the changes
    // that follow within kIntervalMs are told together when it has passed.
    void changed(QWidget *widget);

Q_SIGNALS:
    // An event went to the screen reader (QAccessible passes it on only while one listens).
    void toldChange(QWidget *widget, QAccessible::Event type);

private:
    struct Told {
        QPointer<QWidget> widget;
        QString name;
        QString description;
        bool pending = false;
    };

    bool tell(Told &told);
    void tellPending();

    std::vector<Told> told_;
    QTimer timer_;
};

} // namespace sdx
