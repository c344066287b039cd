/*
 * Turns one broker message into an OutgoingPanel, or into the reason it was refused. ReadSetpoint
 * checks the size, parses the JSON and checks its kind, then hands it to fromArray or fromObject,
 * and both set slots one at a time through fill. The panel travels by value and comes back in the
 * result, so the first bad value ends the reading with no half-filled panel left.
 */
#include "setpoint_reading.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>
#include <limits>

namespace sdx {
namespace {

using PanelResult = Result<OutgoingPanel>;

// The value's text, which the panel reads back as the same number.
std::optional<QString> valueText(const QJsonValue &value)
{
    // A number in quotes, such as "21.5", is a JSON string and is refused, not converted.
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number))
        return std::nullopt;
    // Seventeen significant digits tell any double from its neighbours, and QString::number writes
    // a decimal point whatever the locale.
    return QString::number(number, 'g', 17);
}

PanelResult fill(OutgoingPanel panel, std::size_t slot, const QJsonValue &value,
                 const QString &which)
{
    const std::optional<QString> text = valueText(value);
    if (!text)
        return PanelResult::failure(QStringLiteral("%1 is not a number").arg(which));
    // Being finite as a double is not enough: 1e39 passes valueText but exceeds the largest float,
    // about 3.4e38.
    if (std::fabs(value.toDouble()) > double(std::numeric_limits<float>::max()))
        return PanelResult::failure(QStringLiteral("%1 (%2) is beyond the float range")
                                        .arg(which, QString::number(value.toDouble())));
    panel[slot] = {*text, true};
    return panel;
}

PanelResult fromArray(const QJsonArray &array)
{
    if (array.size() > qsizetype(kSlotCount))
        return PanelResult::failure(QStringLiteral("a setpoint has at most %1 values, not %2")
                                        .arg(kSlotCount)
                                        .arg(array.size()));
    OutgoingPanel panel;
    for (qsizetype i = 0; i < array.size(); ++i) {
        PanelResult filled
            = fill(panel, std::size_t(i), array[i], QStringLiteral("value %1").arg(i + 1));
        if (!filled)
            return filled;
        panel = *filled;
    }
    return panel;
}

PanelResult fromObject(const QJsonObject &object)
{
    OutgoingPanel panel;
    for (auto it = object.begin(); it != object.end(); ++it) {
        bool isNumber = false;
        const int slot = it.key().toInt(&isNumber);
        // Writing the number back admits one spelling per slot: "03" also parses as 3 but is
        // refused, so two different keys cannot fill the same slot.
        if (!isNumber || slot < 1 || slot > int(kSlotCount) || it.key() != QString::number(slot))
            return PanelResult::failure(
                QStringLiteral("there is no slot \"%1\": the slots are \"1\" to \"%2\"")
                    .arg(it.key().left(40))
                    .arg(kSlotCount));
        PanelResult filled
            = fill(panel, std::size_t(slot - 1), it.value(), QStringLiteral("slot %1").arg(slot));
        if (!filled)
            return filled;
        panel = *filled;
    }
    return panel;
}

} // namespace

Result<OutgoingPanel> ReadSetpoint(QByteArrayView message)
{
    // Checked first, so that an oversized message is neither copied nor parsed.
    if (message.size() > kMaxSetpointBytes)
        return PanelResult::failure(QStringLiteral("a setpoint is at most %1 bytes, not %2")
                                        .arg(kMaxSetpointBytes)
                                        .arg(message.size()));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(message.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError)
        return PanelResult::failure(
            QStringLiteral("not JSON: %1 at byte %2").arg(error.errorString()).arg(error.offset));
    // Also true for a document of neither kind, whose object() is empty, so the kind has to be
    // tested before this is used.
    const bool empty
        = document.isArray() ? document.array().isEmpty() : document.object().isEmpty();
    if (!document.isArray() && !document.isObject())
        return PanelResult::failure(
            QStringLiteral("a setpoint is an array of numbers or an object of slots"));
    if (empty)
        return PanelResult::failure(QStringLiteral("a setpoint needs at least one value"));
    return document.isArray() ? fromArray(document.array()) : fromObject(document.object());
}

} // namespace sdx
