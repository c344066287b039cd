#pragma once

// The data log of a collection run: a text file of lines ended by CR LF.
//
//   Tavrel Serial Data collected on <short date> at <time>
//   <empty line>
//   one line per recorded frame: each value's text followed by one blank ("1.5 -2 "),
//   or an empty line for a frame with no usable values
//
// Nothing follows the last line. Lines are gathered in memory and written in large pieces, so a
// fast device costs one write per few thousand frames; the owner flushes on a short timer so that
// a crash or a pulled plug loses at most the last moment of data. A write error is kept: once
// one happened, every later call reports it and nothing more is written. A write that reached the
// file only in part (a full disk) is cut back off, so the file always ends with a whole line.
//
// The log is a regular file or nothing: a named pipe, a device or a folder is refused before
// anything is written (core/regular_file.h).

#include "core/regular_file.h"
#include "core/result.h"
#include "protocol/frame_format.h"
#include "protocol/value_text.h"

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <optional>
#include <string>

namespace sdx {

// How every log's header begins; the date and the time follow.
inline constexpr char kLogHeadStart[] = "Tavrel Serial Data collected on ";

QString LogHeader(const QDateTime &when, const QLocale &locale = QLocale());

class LogFile {
public:
    explicit LogFile(const QLocale &locale = QLocale());

    // Creates the file anew (an existing one is emptied) and writes the header and the empty line
    // through to the file, so that a file that cannot take them fails here.
    Status open(const QString &path, const QString &header);
    bool isOpen() const { return file_.has_value(); }
    QString path() const { return path_; }

    Status append(const Frame &frame);
    Status flush();
    // Flushes and closes; reports the first error the file had.
    Status close();

private:
    Status write(const char *data, std::size_t size);
    Status fail(const QString &what);

    std::optional<RegularFile> file_;
    QString path_;
    // The bytes in the file, all of them whole lines.
    qint64 whole_ = 0;
    std::string pending_;
    ValueFormatter formatter_;
    Status error_;
};

} // namespace sdx
