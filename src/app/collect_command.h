#pragma once

#include <QObject>

namespace sdx {

class Form1;

// File > Collect Data: records a chosen number of incoming frames into a data log while a
// progress dialog counts them.
class CollectCommand : public QObject {
    Q_OBJECT

public:
    explicit CollectCommand(Form1 &form);

private:
    void start();

    Form1 &form_;
};

} // namespace sdx
