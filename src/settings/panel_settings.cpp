/*
 * Turns the panel's values into a property bag and a bag back into panel values. Both directions
 * build their names with the same three helpers, so a value is looked up under the name it was
 * stored under. Writing into a bag checks nothing, so a caller that saves has to run
 * CheckTextLengths first; reading runs it itself and stops at the first refusal.
 */
#include "settings/panel_settings.h"

namespace sdx {

namespace {

QString labelName(int i)
{
    return QStringLiteral("txtLabel%1").arg(i);
}
QString outName(int i)
{
    return QStringLiteral("txtOut%1").arg(i);
}
QString tickName(int i)
{
    return QStringLiteral("cbxOut%1").arg(i);
}

// A missing name clears text and succeeds; a value of the wrong type fails and leaves text as it
// was.
Status readText(const PropertyBag &bag, const QString &name, QString &text)
{
    const PropertyBag::Value *value = bag.find(name);
    if (!value) {
        text.clear();
        return {};
    }
    const auto *stored = std::get_if<QString>(value);
    if (!stored)
        return Status::failure(
            QStringLiteral("The file is damaged: \"%1\" holds a number, not a text.").arg(name));
    text = *stored;
    return {};
}

Status readTick(const PropertyBag &bag, const QString &name, bool &ticked)
{
    const PropertyBag::Value *value = bag.find(name);
    if (!value) {
        ticked = false;
        return {};
    }
    const auto *stored = std::get_if<qint16>(value);
    if (!stored)
        return Status::failure(
            QStringLiteral("The file is damaged: \"%1\" holds a text, not a tick.").arg(name));
    // A stored 2 or -1 is refused instead of being taken as ticked.
    if (*stored != 0 && *stored != 1)
        return Status::failure(
            QStringLiteral("The file is damaged: \"%1\" holds %2, but a tick is 0 or 1.")
                .arg(name)
                .arg(*stored));
    ticked = *stored == 1;
    return {};
}

Status checkLength(const QString &name, const QString &text)
{
    // size() counts UTF-16 units, so a character outside the basic plane, such as an emoji, counts
    // as two. A size of 32767 passes and 32768 fails.
    if (text.size() <= PanelSettings::kMaxTextLength)
        return {};
    return Status::failure(QStringLiteral("The text of \"%1\" has %2 characters; a box holds at "
                                          "most %3.")
                               .arg(name)
                               .arg(text.size())
                               .arg(PanelSettings::kMaxTextLength));
}

} // namespace

Status CheckTextLengths(const PanelSettings &settings)
{
    Status status;
    // Both loops test status, so the first text that is too long ends them and its reason is the
    // one returned.
    for (int i = 0; i < PanelSettings::kLabels && status; ++i)
        status = checkLength(labelName(i), settings.txtLabel[i]);
    for (int i = 0; i < PanelSettings::kOutputs && status; ++i)
        status = checkLength(outName(i), settings.txtOut[i]);
    return status;
}

PropertyBag ToPropertyBag(const PanelSettings &settings)
{
    PropertyBag bag;
    for (int i = 0; i < PanelSettings::kLabels; ++i)
        bag.setText(labelName(i), settings.txtLabel[i]);
    for (int i = 0; i < PanelSettings::kOutputs; ++i) {
        bag.setText(outName(i), settings.txtOut[i]);
        bag.setInteger(tickName(i), settings.cbxOut[i] ? 1 : 0);
    }
    return bag;
}

Result<PanelSettings> FromPropertyBag(const PropertyBag &bag)
{
    PanelSettings settings;
    Status status;
    for (int i = 0; i < PanelSettings::kLabels && status; ++i)
        status = readText(bag, labelName(i), settings.txtLabel[i]);
    for (int i = 0; i < PanelSettings::kOutputs && status; ++i) {
        status = readText(bag, outName(i), settings.txtOut[i]);
        // Without this test a good tick would overwrite the failure of the text before it.
        if (status)
            status = readTick(bag, tickName(i), settings.cbxOut[i]);
    }
    if (status)
        status = CheckTextLengths(settings);
    if (!status)
        return Result<PanelSettings>::failure(status.reason());
    return settings;
}

} // namespace sdx
