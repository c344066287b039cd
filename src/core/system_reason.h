#pragma once

#include <QString>

namespace sdx {

// The system's own words for an errno value ("No space left on device"), in the user's language.
QString SystemReason(int error);

} // namespace sdx
