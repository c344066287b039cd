/*
 * Decodes strerror's bytes for an errno value from the locale's encoding.
 */
#include "system_reason.h"

#include <cstring>

namespace sdx {

QString SystemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace sdx
