#pragma once

// The prompts seam: every message box, input box and file dialog of the program goes through one
// Prompts object. The program gives it DialogPrompts, the real Qt dialogs; tests give it scripted
// answers (tests/support/scripted_prompts.h), so a command can be driven to every branch without
// a modal dialog waiting for a click.
//
// Every dialog is modal and runs its own event loop while it waits, so serial notifications are
// still delivered meanwhile. A command therefore shows a message only as its last step.

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

namespace sdx {

// What a file dialog is asked for. Only what a command sets differs from the defaults.
struct FileRequest {
    enum class Mode { Open, Save };

    Mode mode = Mode::Open;
    QString title;
    // Where the dialog starts: a directory, or a file's full path, whose directory is opened.
    QString initialPath;
    // The name proposed; without one the name field starts empty.
    QString fileName;
    // Added to a typed name that has none, without its point: "txt".
    QString defaultSuffix;
    // Name filters in Qt's form, the first one selected: "Text Files (*.txt)", "All (*)".
    QStringList filters;
    // Save: ask before an existing file is replaced.
    bool confirmOverwrite = false;
    // Open: only an existing file can be chosen.
    bool mustExist = false;

    // The folder the dialog opens: initialPath, or the folder of the file it names.
    QString folder() const;
};

class Prompts {
public:
    virtual ~Prompts() = default;

    // A message box with a single OK button, no icon and the program's title. The detail, when
    // there is one, is shown below the message (why a port could not be opened, say).
    virtual void message(const QString &text, const QString &detail = QString()) = 0;

    // An input box; nothing when the user cancels.
    virtual std::optional<QString> input(const QString &prompt, const QString &title,
                                         const QString &defaultText)
        = 0;

    // A file dialog; the chosen file's full path, or nothing when the user cancels.
    virtual std::optional<QString> file(const FileRequest &request) = 0;
};

// The window in front of owner: while owner is locked (disabled) behind a dialog of its own that
// takes input, that dialog; otherwise owner itself.
QWidget *WindowInFront(QWidget *owner);

// The real dialogs, each modal and in front of the owner window. While the owner is locked
// behind a window of its own (a collection run's dialog), they belong to that window, so that
// none of them goes behind it.
class DialogPrompts : public Prompts {
public:
    explicit DialogPrompts(QString programTitle);

    // The window the dialogs belong to; without one they are modal to the whole program.
    void setOwner(QWidget *owner) { owner_ = owner; }

    void message(const QString &text, const QString &detail = QString()) override;
    std::optional<QString> input(const QString &prompt, const QString &title,
                                 const QString &defaultText) override;
    std::optional<QString> file(const FileRequest &request) override;

private:
    QString title_;
    QPointer<QWidget> owner_;
};

} // namespace sdx
