#include "settings_commands.h"

#include "command_host.h"
#include "settings/settings_file.h"

#include <QDir>
#include <QFileInfo>

namespace sdx {

SettingsCommands::SettingsCommands(CommandHost &host, QObject *parent)
    : QObject(parent), host_(host)
{}

// Each dialog has its own title; both start where the last file of any command was.
FileRequest SettingsCommands::request(FileRequest::Mode mode) const
{
    FileRequest request;
    request.mode = mode;
    request.title = mode == FileRequest::Mode::Save ? QStringLiteral("Save Properties")
                                                    : QStringLiteral("Load Properties");
    request.initialPath = host_.lastPath();
    // Load proposes the default name only where such a file is: a name that is not there would
    // leave Open disabled until the user types another.
    const QString defaultName = QStringLiteral("properties.bag");
    if (mode == FileRequest::Mode::Save
        || QFileInfo(QDir(request.folder()).filePath(defaultName)).isFile())
        request.fileName = defaultName;
    request.defaultSuffix = QStringLiteral("bag");
    // "*" rather than "*.*": on this platform "*.*" would hide every name without a point.
    request.filters = {QStringLiteral("Property Bag Files (*.bag)"), QStringLiteral("All (*)")};
    request.confirmOverwrite = mode == FileRequest::Mode::Save;
    request.mustExist = mode == FileRequest::Mode::Open;
    return request;
}

void SettingsCommands::save()
{
    const PanelSettings settings = host_.panel();
    const std::optional<QString> path = host_.prompts().file(request(FileRequest::Mode::Save));
    if (!path)
        return;
    if (const Status saved = SaveSettings(*path, settings); !saved) {
        host_.prompts().message(QStringLiteral("Error: Cannot save the settings to %1.").arg(*path),
                                saved.reason());
        return;
    }
    host_.rememberPath(*path);
}

void SettingsCommands::load()
{
    const std::optional<QString> path = host_.prompts().file(request(FileRequest::Mode::Open));
    if (!path)
        return;
    const Result<PanelSettings> loaded = LoadSettings(*path);
    if (!loaded) {
        host_.prompts().message(
            QStringLiteral("Error: Cannot load the settings from %1.").arg(*path), loaded.reason());
        return;
    }
    host_.setPanel(loaded.value());
    host_.rememberPath(*path);
}

} // namespace sdx
