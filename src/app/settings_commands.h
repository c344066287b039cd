#pragma once

#include "prompts.h"

#include <QObject>

namespace sdx {

class CommandHost;

// File > Save and File > Load: the panel's twenty names, ten outgoing texts and ten ticks in a
// settings file. Nothing else of the window is saved or changed: not the incoming displays, the
// port or the baud rate. A Load that fails changes nothing at all; a Save that fails leaves the
// earlier file as it was. Either says why, naming the file; Cancel stays silent.
class SettingsCommands : public QObject {
    Q_OBJECT

public:
    SettingsCommands(CommandHost &host, QObject *parent = nullptr);

    void save();
    void load();

private:
    FileRequest request(FileRequest::Mode mode) const;

    CommandHost &host_;
};

} // namespace sdx
