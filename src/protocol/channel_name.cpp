/*
 * Settles a channel's name, with a numbered one where the box names nothing.
 */
#include "channel_name.h"

#include "core/inert_text.h"

namespace sdx {

QString UnnamedBoxText(Direction direction, std::size_t channel)
{
    return direction == Direction::Received ? QStringLiteral("Var. Name")
                                            : QStringLiteral("Var%1").arg(channel + 1);
}

QString ChannelName(Direction direction, std::size_t channel, const QString &boxText)
{
    const QString name = boxText.trimmed();
    // Compared after trimming, so the starting text with blanks around it still counts as unnamed.
    if (name.isEmpty() || name == UnnamedBoxText(direction, channel))
        return QStringLiteral("Value %1").arg(channel + 1);
    return InertText(name);
}

} // namespace sdx
