#include "settings/settings_file.h"

#include <QFile>
#include <QSaveFile>
#include <QtEndian>

#include <algorithm>
#include <limits>

namespace sdx {

namespace {

// A record is read in pieces, so memory grows with the bytes the file holds, never with the
// length that its first four bytes claim.
constexpr qint64 kReadPiece = qint64{64} * 1024;

Result<QByteArrayView> recordOf(QByteArrayView file)
{
    using R = Result<QByteArrayView>;
    if (file.isEmpty())
        return R::failure(QStringLiteral("The file is empty."));
    // The magic is checked before the length, so that any other file is named for what it is.
    if (!PropertyBag::startsLikeBag(file.sliced(std::min(kRecordLengthSize, file.size()))))
        return R::failure(QStringLiteral("The file is not a settings file."));
    if (file.size() < kRecordLengthSize + PropertyBag::kHeaderSize)
        return R::failure(QStringLiteral("The file is too short to be a settings file."));
    const quint32 length = qFromLittleEndian<quint32>(file.data());
    const qint64 available = file.size() - kRecordLengthSize;
    if (length > available)
        return R::failure(
            QStringLiteral("The file is cut short: its record has %1 bytes, but only %2 follow.")
                .arg(length)
                .arg(available));
    return file.sliced(kRecordLengthSize, qsizetype(length));
}

} // namespace

Result<QByteArray> Serialize(const PanelSettings &settings)
{
    auto bag = ToPropertyBag(settings).serialize();
    if (!bag)
        return bag;
    if (bag->size() > qsizetype(std::numeric_limits<quint32>::max()))
        return Result<QByteArray>::failure(
            QStringLiteral("The panel's texts are too long to be saved."));
    QByteArray file(kRecordLengthSize, Qt::Uninitialized);
    qToLittleEndian<quint32>(quint32(bag->size()), file.data());
    file.append(*bag);
    return file;
}

Result<PanelSettings> Parse(QByteArrayView file)
{
    const auto record = recordOf(file);
    if (!record)
        return Result<PanelSettings>::failure(record.reason());
    const auto bag = PropertyBag::parse(*record);
    if (!bag)
        return Result<PanelSettings>::failure(bag.reason());
    return FromPropertyBag(*bag);
}

Status SaveSettings(const QString &path, const PanelSettings &settings)
{
    const auto content = Serialize(settings);
    if (!content)
        return content.status();
    QSaveFile file(path);
    // The flush is checked on its own: Qt's commit() alone can report success, and put the file
    // in place, after buffered bytes failed to reach it (a full disk, a file size limit).
    if (!file.open(QIODevice::WriteOnly) || file.write(*content) != content->size() || !file.flush()
        || !file.commit())
        return Status::failure(
            QStringLiteral("The file cannot be written: %1.").arg(file.errorString()));
    return {};
}

Result<PanelSettings> LoadSettings(const QString &path)
{
    using R = Result<PanelSettings>;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return R::failure(QStringLiteral("The file cannot be opened: %1.").arg(file.errorString()));
    QByteArray content = file.read(kRecordLengthSize);
    qint64 wanted = content.size() == kRecordLengthSize
                        ? qint64(qFromLittleEndian<quint32>(content.constData()))
                        : 0;
    while (wanted > 0) {
        const QByteArray piece = file.read(std::min(wanted, kReadPiece));
        if (piece.isEmpty())
            break;
        content.append(piece);
        wanted -= piece.size();
    }
    if (file.error() != QFileDevice::NoError)
        return R::failure(QStringLiteral("The file cannot be read: %1.").arg(file.errorString()));
    return Parse(content);
}

} // namespace sdx
