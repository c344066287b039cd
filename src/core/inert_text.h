#pragma once

// Text from outside (a channel's name from a settings file, a file's name) made inert for where it
// is shown or written: no control character reaches a window title, a tooltip, a status field, a
// file or a terminal. A character that breaks or spaces a line (tab, line feed, vertical tab, form
// feed, carriage return, next line U+0085, the line and paragraph separators U+2028 and U+2029)
// becomes a space, as a name box shows it; every other control (the rest of C0 with ESC and BEL,
// DEL, the C1 controls U+0080 to U+009F that some terminals obey as escapes) becomes U+FFFD, the
// replacement character that every font draws. So the text stays one line and keeps its length.
// Everything else is kept as it is.

#include <QString>

namespace sdx {

QString InertText(const QString &text);

} // namespace sdx
