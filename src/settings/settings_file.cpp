#include "settings/settings_file.h"

#include "core/regular_file.h"
#include "core/save_replacing.h"

#include <QIODevice>
#include <QtEndian>

#include <algorithm>
#include <limits>

namespace sdx {

namespace {

// The record's length and the bag's header: all that is read before the record is checked.
constexpr qsizetype kRecordHead = kRecordLengthSize + PropertyBag::kHeaderSize;

// Forty entries, each with a name of at most ten bytes ("txtLabel19") and its type; thirty texts
// of at most three UTF-8 bytes for each of their characters; ten ticks.
constexpr qsizetype kTexts = PanelSettings::kLabels + PanelSettings::kOutputs;
constexpr qsizetype kEntries = kTexts + PanelSettings::kOutputs;
constexpr qsizetype kLargestWrittenRecord = PropertyBag::kHeaderSize + kEntries * (2 + 10 + 1)
                                            + kTexts * (4 + 3 * PanelSettings::kMaxTextLength)
                                            + (kEntries - kTexts) * 2;
static_assert(kLargestWrittenRecord <= kMaxRecordSize);

// Checks the start of a file of fileSize bytes, head being its first kRecordHead bytes or all of
// it, and gives the length of the record that follows. The magic and the version come before the
// length, so that any other file is named for what it is; the length is then bounded by what the
// file holds and by the largest record there can be.
Result<qsizetype> recordLength(QByteArrayView head, qint64 fileSize)
{
    using R = Result<qsizetype>;
    if (fileSize == 0)
        return R::failure(QStringLiteral("The file is empty."));
    if (!PropertyBag::startsLikeBag(head.sliced(std::min(kRecordLengthSize, head.size()))))
        return R::failure(QStringLiteral("The file is not a settings file."));
    if (fileSize < kRecordHead || head.size() < kRecordHead)
        return R::failure(QStringLiteral("The file is too short to be a settings file."));
    if (const Status known = PropertyBag::checkMagicAndVersion(head.sliced(kRecordLengthSize));
        !known)
        return R::failure(known.reason());
    const quint32 length = qFromLittleEndian<quint32>(head.data());
    const qint64 available = fileSize - kRecordLengthSize;
    if (length > available)
        return R::failure(
            QStringLiteral("The file is cut short: its record has %1 bytes, but only %2 follow.")
                .arg(length)
                .arg(available));
    if (length > kMaxRecordSize)
        return R::failure(QStringLiteral("The file is damaged: its record claims %1 bytes, more "
                                         "than a settings file holds (%2).")
                              .arg(length)
                              .arg(kMaxRecordSize));
    return qsizetype(length);
}

Result<PanelSettings> parseRecord(QByteArrayView record)
{
    const auto bag = PropertyBag::parse(record);
    if (!bag)
        return Result<PanelSettings>::failure(bag.reason());
    return FromPropertyBag(*bag);
}

} // namespace

Result<QByteArray> Serialize(const PanelSettings &settings)
{
    if (const Status fits = CheckTextLengths(settings); !fits)
        return Result<QByteArray>::failure(fits.reason());
    auto bag = ToPropertyBag(settings).serialize();
    if (!bag)
        return bag;
    QByteArray file(kRecordLengthSize, Qt::Uninitialized);
    qToLittleEndian<quint32>(quint32(bag->size()), file.data());
    file.append(*bag);
    return file;
}

Result<PanelSettings> Parse(QByteArrayView file)
{
    const auto length = recordLength(file.first(std::min(kRecordHead, file.size())), file.size());
    if (!length)
        return Result<PanelSettings>::failure(length.reason());
    return parseRecord(file.sliced(kRecordLengthSize, *length));
}

// Replaced through a temporary file, and refused unless the target is a regular file or nothing
// yet (core/save_replacing.h).
Status SaveSettings(const QString &path, const PanelSettings &settings)
{
    const auto content = Serialize(settings);
    if (!content)
        return content.status();
    const Status saved = SaveReplacing(path, [&content](QIODevice &out) {
        if (out.write(*content) != content->size())
            return Status::failure(out.errorString());
        return Status();
    });
    if (!saved)
        return Status::failure(
            QStringLiteral("The file cannot be written: %1.").arg(saved.reason()));
    return {};
}

// At most kRecordHead bytes are read before the record is known to be a settings file's and to
// fit both the file and kMaxRecordSize; then exactly the record.
Result<PanelSettings> LoadSettings(const QString &path)
{
    using R = Result<PanelSettings>;
    Result<RegularFile> file = RegularFile::open(path, RegularFile::Mode::Read);
    if (!file)
        return R::failure(QStringLiteral("The file cannot be opened: %1.").arg(file.reason()));
    const auto cannotRead = [](const QString &reason) {
        return R::failure(QStringLiteral("The file cannot be read: %1.").arg(reason));
    };
    const Result<QByteArray> head = file.value().read(kRecordHead);
    if (!head)
        return cannotRead(head.reason());
    const auto length = recordLength(*head, std::max<qint64>(file->size(), head->size()));
    if (!length)
        return R::failure(length.reason());
    QByteArray record = head->sliced(kRecordLengthSize)
                            .first(std::min(*length, head->size() - kRecordLengthSize));
    const Result<QByteArray> rest = file.value().read(*length - record.size());
    if (!rest)
        return cannotRead(rest.reason());
    record.append(*rest);
    if (record.size() < *length)
        return R::failure(
            QStringLiteral("The file is cut short: its record has %1 bytes, but only %2 follow.")
                .arg(*length)
                .arg(record.size()));
    return parseRecord(record);
}

} // namespace sdx
