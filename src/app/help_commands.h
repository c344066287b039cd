#pragma once

// The Help menu, after View:
//
//   Keyboard Shortcuts    the keys of every window
//   Manuals and Files     where the manual pages and the descriptions of the files are
//   About                 the program's name, version and license
//
// Each answers in a message box through the prompts.

#include <QObject>
#include <QString>

class QMenu;

namespace sdx {

class Form1;
class Prompts;

class HelpCommands : public QObject {
    Q_OBJECT

public:
    // Made after every other menu of the window, so that Help comes last.
    HelpCommands(Form1 &form, Prompts &prompts);

    QMenu *menu() const { return menu_; }

    static QString shortcutsText();
    static QString manualsText();
    static QString aboutText();

private:
    Prompts &prompts_;
    QMenu *menu_ = nullptr;
};

} // namespace sdx
