#pragma once

// Text from outside (a channel's name from a settings file, a file's name) made inert for where it
// is shown or written: no control character reaches a window title, a tooltip, a status field, a
// file or a terminal. Each C0 control and DEL becomes its visible picture (U+2400 to U+241F,
// U+2421: a line break shows as "␊", ESC as "␛"), so that a name keeps its length and stays
// recognisable; the C1 controls (U+0080 to U+009F, which some terminals obey as escapes) and the
// line and paragraph separators become U+FFFD. Everything else is kept as it is.

#include <QString>

namespace sdx {

QString InertText(const QString &text);

} // namespace sdx
