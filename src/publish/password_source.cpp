/*
 * Reads the broker's password from a named file or, when the path is empty, from the environment,
 * and fails with a reason for a file it cannot read.
 */
#include "password_source.h"

#include "core/regular_file.h"

#include <QProcessEnvironment>

namespace sdx {

Result<QString> ReadPassword(const QString &path)
{
    using R = Result<QString>;
    if (path.isEmpty())
        return QProcessEnvironment::systemEnvironment().value(
            QString::fromLatin1(kPasswordVariable));
    Result<RegularFile> file = RegularFile::open(path, RegularFile::Mode::Read);
    if (!file)
        return R::failure(
            QStringLiteral("cannot read the password file %1: %2").arg(path, file.reason()));
    // One byte more than the limit is asked for, which tells a file of exactly 4096 bytes from a
    // longer one.
    Result<QByteArray> bytes = file.value().read(kMaxPasswordFile + 1);
    if (!bytes)
        return R::failure(
            QStringLiteral("cannot read the password file %1: %2").arg(path, bytes.reason()));
    if (bytes->size() > kMaxPasswordFile)
        return R::failure(QStringLiteral("the password file %1 is longer than %2 bytes")
                              .arg(path)
                              .arg(kMaxPasswordFile));
    QByteArray password = bytes.value();
    if (const qsizetype end = password.indexOf('\n'); end >= 0)
        password.truncate(end);
    // A file with Windows line ends leaves a carriage return: pw\r\n gives pw.
    if (password.endsWith('\r'))
        password.chop(1);
    return QString::fromUtf8(password);
}

} // namespace sdx
