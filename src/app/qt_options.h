#pragma once

// Qt's own options on sdx's command line (-style fusion, -stylesheet FILE, -platform NAME,
// -reverse, ...), which QApplication takes for itself. The program's own parser reads what is
// left, so that help, the version, the port table and every error are dealt with before a display
// is needed, and the window's QApplication then takes these options from the same command line.
//
// As QApplication reads them: one leading minus or two, the value as the next argument, or after
// '=' where Qt takes that form (-style=fusion, -stylesheet=FILE, -qmljsdebugger=...). The files
// that Qt would read (the style sheet, the window icon) must be regular files: Qt opens them
// without a second look, and a named pipe would keep the program waiting before its window.

#include "core/result.h"

#include <QStringList>

namespace sdx {

// The arguments without Qt's options and their values (the program's name stays first); a
// failure names a Qt option whose value is missing, or a file named that is not a regular one.
Result<QStringList> WithoutQtOptions(const QStringList &arguments);

} // namespace sdx
