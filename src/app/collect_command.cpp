#include "collect_command.h"

#include "form1.h"

#include <QAction>

namespace sdx {

CollectCommand::CollectCommand(Form1 &form) : QObject(&form), form_(form)
{
    connect(form_.mnuFileData(), &QAction::triggered, this, &CollectCommand::start);
}

void CollectCommand::start() {}

} // namespace sdx
