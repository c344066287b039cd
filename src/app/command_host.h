#pragma once

#include "prompts.h"
#include "settings/panel_settings.h"

#include <QString>

class QWidget;

namespace sdx {

// What the File menu's commands need from the window, and nothing more: the port's state, the
// prompts, the place of the last file, locking the window during a collection run and owning its
// dialog, and the panel.
// The window is the one implementation; the commands never see its widgets.
class CommandHost {
public:
    virtual bool portOpen() const = 0;
    virtual Prompts &prompts() = 0;

    // LastPath: where every file dialog starts.
    virtual QString lastPath() const = 0;
    virtual void rememberPath(const QString &path) = 0;

    // Locked, the window and its menus, shortcuts included, take no input; unlocked, it is given
    // back to the user and brought to the front.
    virtual void lockWindow(bool locked) = 0;
    // The window that a command's own windows belong to, and stay in front of.
    virtual QWidget *dialogOwner() = 0;

    // The twenty names, ten outgoing texts and ten ticks, as they are now.
    virtual PanelSettings panel() const = 0;
    virtual void setPanel(const PanelSettings &settings) = 0;

protected:
    ~CommandHost() = default;
};

} // namespace sdx
