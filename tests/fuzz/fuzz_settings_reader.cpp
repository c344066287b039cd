// Feeds arbitrary bytes to the settings reader as the content of a settings file, both as bytes
// and as a real file that Load opens and reads. The reader must never crash or read out of
// bounds, the file must give the same answer as its bytes (the same panel, or the same reason),
// and whatever it accepts must survive a save and a load unchanged, for the panel and for the bag
// underneath it.
//
// An input whose first byte is even is the file itself. Any other input is a list of edits to a
// good file, three bytes each (position high, position low, new byte): random bytes almost never
// spell the forty names, and the edits let the search start from a file that holds all of them.

#include "settings/property_bag.h"
#include "settings/settings_file.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

QByteArray goodFile()
{
    sdx::PanelSettings panel;
    for (int i = 0; i < sdx::PanelSettings::kLabels; ++i)
        panel.txtLabel[i] = QStringLiteral("T%1 °C").arg(i);
    for (int i = 0; i < sdx::PanelSettings::kOutputs; ++i) {
        panel.txtOut[i] = QString::number(i);
        panel.cbxOut[i] = i % 2 == 0;
    }
    return sdx::Serialize(panel).value();
}

QByteArray fileFrom(const std::uint8_t *data, std::size_t size)
{
    if (size == 0 || data[0] % 2 == 0)
        return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
    static const QByteArray good = goodFile();
    QByteArray file = good;
    for (std::size_t at = 1; at + 3 <= size; at += 3) {
        const std::size_t position = (std::size_t{data[at]} << 8 | data[at + 1]) % good.size();
        file[qsizetype(position)] = char(data[at + 2]);
    }
    return file;
}

const QTemporaryDir &folder()
{
    static const QTemporaryDir dir;
    if (!dir.isValid())
        std::abort();
    return dir;
}

// The reader of files sees what the reader of bytes sees.
void checkFileLayer(const QByteArray &file, const sdx::Result<sdx::PanelSettings> &parsed)
{
    static const QString path = folder().filePath(QStringLiteral("fuzz.bag"));
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(file) != file.size()
        || !out.flush())
        std::abort();
    out.close();
    const auto loaded = sdx::LoadSettings(path);
    if (loaded.ok() != parsed.ok() || loaded.reason() != parsed.reason())
        std::abort();
    if (loaded && !(*loaded == *parsed))
        std::abort();
}

void checkBagRoundTrip(QByteArrayView record)
{
    const auto bag = sdx::PropertyBag::parse(record);
    if (!bag)
        return;
    const auto bytes = bag->serialize();
    if (!bytes)
        std::abort();
    const auto again = sdx::PropertyBag::parse(*bytes);
    if (!again || !(*again == *bag))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray file = fileFrom(data, size);
    if (file.size() >= sdx::kRecordLengthSize)
        checkBagRoundTrip(QByteArrayView(file).sliced(sdx::kRecordLengthSize));

    const auto settings = sdx::Parse(file);
    checkFileLayer(file, settings);
    if (!settings) {
        if (settings.reason().isEmpty())
            std::abort();
        return 0;
    }
    static const QString saved = folder().filePath(QStringLiteral("saved.bag"));
    if (!sdx::SaveSettings(saved, *settings))
        std::abort();
    const auto reread = sdx::LoadSettings(saved);
    if (!reread || !(*reread == *settings))
        std::abort();
    return 0;
}
