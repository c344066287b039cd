#include "settings_commands.h"

#include "form1.h"
#include "settings/settings_file.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>

namespace sdx {

SettingsCommands::SettingsCommands(Form1 &form) : QObject(&form), form_(form)
{
    connect(form_.mnuFileSave(), &QAction::triggered, this, &SettingsCommands::save);
    connect(form_.mnuFileLoad(), &QAction::triggered, this, &SettingsCommands::load);
}

PanelSettings SettingsCommands::panel() const
{
    PanelSettings settings;
    for (std::size_t i = 0; i < settings.txtLabel.size(); ++i)
        settings.txtLabel[i] = form_.txtLabel(i)->text();
    for (std::size_t i = 0; i < settings.txtOut.size(); ++i) {
        settings.txtOut[i] = form_.txtOut(i)->text();
        settings.cbxOut[i] = form_.cbxOut(i)->isChecked();
    }
    return settings;
}

void SettingsCommands::setPanel(const PanelSettings &settings)
{
    for (std::size_t i = 0; i < settings.txtLabel.size(); ++i)
        form_.txtLabel(i)->setText(settings.txtLabel[i]);
    for (std::size_t i = 0; i < settings.txtOut.size(); ++i) {
        form_.txtOut(i)->setText(settings.txtOut[i]);
        form_.cbxOut(i)->setChecked(settings.cbxOut[i]);
    }
}

// Each dialog has its own title; both start where the last file of any command was.
FileRequest SettingsCommands::request(FileRequest::Mode mode) const
{
    FileRequest request;
    request.mode = mode;
    request.title = mode == FileRequest::Mode::Save ? QStringLiteral("Save Properties")
                                                    : QStringLiteral("Load Properties");
    request.initialPath = form_.LastPath;
    request.fileName = QStringLiteral("properties.bag");
    request.defaultSuffix = QStringLiteral("bag");
    // "*" rather than "*.*": on this platform "*.*" would hide every name without a point.
    request.filters = {QStringLiteral("Property Bag Files (*.bag)"), QStringLiteral("All (*)")};
    request.confirmOverwrite = mode == FileRequest::Mode::Save;
    request.mustExist = mode == FileRequest::Mode::Open;
    return request;
}

void SettingsCommands::save()
{
    const PanelSettings settings = panel();
    const std::optional<QString> path = form_.prompts().file(request(FileRequest::Mode::Save));
    if (!path)
        return;
    if (const Status saved = SaveSettings(*path, settings); !saved) {
        form_.prompts().message(QStringLiteral("Error: Cannot save the settings to %1.").arg(*path),
                                saved.reason());
        return;
    }
    form_.LastPath = *path;
}

void SettingsCommands::load()
{
    const std::optional<QString> path = form_.prompts().file(request(FileRequest::Mode::Open));
    if (!path)
        return;
    const Result<PanelSettings> loaded = LoadSettings(*path);
    if (!loaded) {
        form_.prompts().message(
            QStringLiteral("Error: Cannot load the settings from %1.").arg(*path), loaded.reason());
        return;
    }
    setPanel(loaded.value());
    form_.LastPath = *path;
}

} // namespace sdx
