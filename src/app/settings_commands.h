#pragma once

#include "prompts.h"
#include "settings/panel_settings.h"

#include <QObject>

namespace sdx {

class Form1;

// File > Save and File > Load: the panel's twenty names, ten outgoing texts and ten ticks in a
// settings file. Nothing else of the window is saved or changed: not the incoming displays, the
// port or the baud rate. A Load that fails changes nothing at all; a Save that fails leaves the
// earlier file as it was. Either says why, naming the file; Cancel stays silent.
class SettingsCommands : public QObject {
    Q_OBJECT

public:
    explicit SettingsCommands(Form1 &form);

    PanelSettings panel() const;
    void setPanel(const PanelSettings &settings);

private:
    void save();
    void load();
    FileRequest request(FileRequest::Mode mode) const;

    Form1 &form_;
};

} // namespace sdx
