#pragma once

// What a channel is called, the same in the plot, its CSV export and a recording. Channel k (from
// 0) is incoming slot k and outgoing slot k; each has a name box. A box that is blank, or still
// holds the text it starts with ("Var. Name" for an incoming slot, "Var1" to "Var10" for an
// outgoing one), names nothing, and the channel is then "Value 1" to "Value 10". A name is taken
// without the blanks around it, and made inert (core/inert_text.h): no control character in it
// reaches a legend, a status field, a file or a terminal.

#include "protocol/line_time.h"

#include <QString>

#include <cstddef>

namespace sdx {

// The text a name box holds until the user names the slot.
QString UnnamedBoxText(Direction direction, std::size_t channel);

// The channel's name from the text of its box for that direction.
QString ChannelName(Direction direction, std::size_t channel, const QString &boxText);

} // namespace sdx
