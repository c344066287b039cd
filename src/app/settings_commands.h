#pragma once

#include <QObject>

namespace sdx {

class Form1;

// File > Save and File > Load: the panel's names, outgoing values and ticks in a settings file.
class SettingsCommands : public QObject {
    Q_OBJECT

public:
    explicit SettingsCommands(Form1 &form);

private:
    Form1 &form_;
};

} // namespace sdx
