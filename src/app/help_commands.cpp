/*
 * Adds a Help menu to the form's menu bar and answers its commands with texts in a message box.
 * The constructor builds the menu once and ties each action to a static text function; the text is
 * made when the action is triggered, then passed to the prompts. The text functions use no state
 * of the object.
 */
#include "help_commands.h"

#include "form1.h"
#include "prompts.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QMenuBar>

namespace sdx {

// The form is the QObject parent and so deletes this object. The prompts are held by reference and
// must live as long as a Help action can be triggered.
HelpCommands::HelpCommands(Form1 &form, Prompts &prompts) : QObject(&form), prompts_(prompts)
{
    menu_ = form.menuBar()->addMenu(QStringLiteral("&Help"));
    menu_->setObjectName(QStringLiteral("mnuHelp"));
    const auto add = [this](const char *name, const QString &text, QString (*answer)()) {
        QAction *action = menu_->addAction(text);
        action->setObjectName(QLatin1String(name));
        // With this as the context, the connection ends when the object goes, so the lambda cannot
        // reach prompts_ after that.
        connect(action, &QAction::triggered, this,
                [this, text, answer] { prompts_.message(answer()); });
        return action;
    };
    add("mnuHelpShortcuts", QStringLiteral("&Keyboard Shortcuts"), &HelpCommands::shortcutsText);
    add("mnuHelpManuals", QStringLiteral("&Manuals and Files"), &HelpCommands::manualsText);
    menu_->addSeparator();
    add("mnuHelpAbout", QStringLiteral("&About Serial Data Exchange"), &HelpCommands::aboutText);
}

QString HelpCommands::shortcutsText()
{
    // Written out by hand, not read from the actions: a shortcut changed elsewhere has to be
    // changed here as well.
    return QStringLiteral("Main window\n"
                          "  Ctrl+S  Save...    Ctrl+L  Load...\n"
                          "  Ctrl+P  Plot    Ctrl+T  Traffic Monitor    Ctrl+R  Record to CSV...\n"
                          "  Ctrl+M  Mark... (while recording)\n"
                          "  Tab, Shift+Tab  the next or the previous control\n"
                          "  Alt and the underlined letter  a menu or a control\n"
                          "\n"
                          "Value boxes\n"
                          "  Ctrl+A  select all    Shift+Insert  paste a number\n"
                          "\n"
                          "Plot\n"
                          "  Space  pause or resume    Ctrl+Delete  clear\n"
                          "  Ctrl+E  Export Data...    Ctrl+Shift+E  Export Picture...\n"
                          "  Alt+X  Time axis: seconds or clock time (also in the review window)\n"
                          "\n"
                          "Traffic monitor\n"
                          "  Ctrl+C  copy the selected bytes\n"
                          "\n"
                          "Review window\n"
                          "  Ctrl++  Zoom In    Ctrl+-  Zoom Out    Ctrl+0  Reset Zoom\n"
                          "  Left, Right  pan (on the plot)    Ctrl+C  Copy Statistics\n"
                          "  Ctrl+E  Export Data...    Ctrl+Shift+E  Export Picture...");
}

QString HelpCommands::manualsText()
{
    // The one arg() call fills both %1 marks. SDX_DOCDIR must expand to a string literal, since
    // QStringLiteral takes nothing else.
    return QStringLiteral("The manual pages: \"man sdx\" for the program and its commands (sdx "
                          "record, send, collect, ports), \"man sdx-device\" for the simulated "
                          "device.\n\n"
                          "The files it writes and reads are described in %1/settings-file.md "
                          "(Save and Load) and %1/recording-file.md (Record to CSV and sdx "
                          "record).")
        .arg(QStringLiteral(SDX_DOCDIR));
}

QString HelpCommands::aboutText()
{
    // The version is read at each call, so it has to be set on the application before the command
    // is used.
    return QStringLiteral("Serial Data Exchange %1\n\n"
                          "Sends numbers to a device on a serial line and shows the values it "
                          "sends back.\n\n"
                          "License: GNU General Public License, version 3 or later. There is no "
                          "warranty.")
        .arg(QCoreApplication::applicationVersion());
}

} // namespace sdx
