#pragma once

// The names of one side's ten channels as the window's name boxes hold them, live: the incoming
// names txtLabel(10) to txtLabel(19), or the outgoing ones txtLabel(0) to txtLabel(9). The
// window keeps the texts; whoever names channels (the plot, the recorder) reads them here and
// hears of every change, typed or loaded.

#include "protocol/channel_name.h"
#include "protocol/frame_format.h"

#include <QObject>
#include <QString>

#include <array>
#include <cstddef>

namespace sdx {

class ChannelNamesModel : public QObject {
    Q_OBJECT

public:
    using Texts = std::array<QString, kSlotCount>;

    // What an incoming name box holds until the user names its slot.
    static QString incomingNameText() { return UnnamedBoxText(Direction::Received, 0); }

    explicit ChannelNamesModel(QObject *parent = nullptr);

    // The box's text as it is now, untouched: the default text and blanks included.
    const QString &text(std::size_t channel) const { return texts_.at(channel); }
    const Texts &texts() const { return texts_; }

    // Tells changed() when the text differs.
    void setText(std::size_t channel, const QString &text);

Q_SIGNALS:
    // Channel 0 to 9.
    void changed(int channel);

private:
    Texts texts_;
};

} // namespace sdx
