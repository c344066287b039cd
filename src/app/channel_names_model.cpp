/*
 * Stores the channel texts and emits changed only for a differing text, after storing it.
 */
#include "channel_names_model.h"

namespace sdx {

ChannelNamesModel::ChannelNamesModel(QObject *parent) : QObject(parent) {}

void ChannelNamesModel::setText(std::size_t channel, const QString &text)
{
    QString &held = texts_.at(channel);
    if (held == text)
        return;
    held = text;
    Q_EMIT changed(int(channel));
}

} // namespace sdx
