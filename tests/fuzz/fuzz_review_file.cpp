// Feeds arbitrary bytes to the review as the content of a file to review. Opening must never crash
// or read out of bounds; a refusal has a reason; a file that opens reads back exactly the frames
// it counted, its statistics count them too, a view of it covers them in order, and a replay reads
// them through in order.
//
// The first byte says what the rest is: the file itself, the rows after a recording's header, or
// the lines after a log's header and its empty line; random bytes seldom spell a header, and so
// the row readers are reached at once.

#include "collect/log_file.h"
#include "review/review_file.h"
#include "review/review_rows.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

const QTemporaryDir &folder()
{
    static const QTemporaryDir dir;
    if (!dir.isValid())
        std::abort();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const QString path = folder().filePath(QStringLiteral("fuzz.csv"));
    QByteArray bytes;
    if (size > 0 && data[0] % 3 == 1)
        bytes = QByteArray(sdx::kRecordingHeadStart.data(),
                           qsizetype(sdx::kRecordingHeadStart.size()))
                + "a,b,c,d,e,f,g,h,i,j\r\n";
    else if (size > 0 && data[0] % 3 == 2)
        bytes = QByteArray(sdx::kLogHeadStart) + "1/1/26 at 10:00:00\r\n\r\n";
    bytes.append(reinterpret_cast<const char *>(data) + (size > 0 && data[0] % 3 != 0),
                 qsizetype(size) - (size > 0 && data[0] % 3 != 0));
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size()
        || !out.flush())
        std::abort();
    out.close();

    const sdx::Result<sdx::ReviewFile> file = sdx::ReviewFile::open(path);
    if (!file) {
        if (file.reason().isEmpty())
            std::abort();
        return 0;
    }
    const std::uint64_t frames = file->frames();
    std::uint64_t next = 0;
    const sdx::Status read
        = file->readFrames(0, frames, [&next](std::uint64_t index, double, const sdx::Frame &) {
              if (index != next++)
                  std::abort();
          });
    if (!read || next != frames)
        std::abort();
    const auto statistics = file->statistics(frames / 3, frames);
    if (!statistics || statistics->frames != frames - frames / 3)
        std::abort();
    std::vector<sdx::ReviewColumn> columns;
    if (!file->reduce(0, frames, 7, columns))
        std::abort();
    std::uint64_t covered = columns.empty() ? 0 : columns.front().first;
    for (const sdx::ReviewColumn &column : columns) {
        if (column.first != covered)
            std::abort();
        covered += column.frames;
    }
    if (covered < frames)
        std::abort();

    // A replay reads the frames in order to the end, from the start and from the middle on: a
    // text file from the frame's row on, a capture from the piece that completes the frame (which
    // may complete the one before too).
    const bool capture = file->kind() == sdx::ReviewKind::RawCapture;
    for (const std::uint64_t from : {std::uint64_t{0}, frames / 2}) {
        sdx::ReplayCursor cursor = file->replayCursor(from);
        sdx::ReplayBatch batch;
        std::optional<std::uint64_t> last;
        do {
            if (!file->readReplay(cursor, 5, batch) || batch.steps.size() > 5)
                std::abort();
            for (const sdx::ReplayStep &step : batch.steps) {
                if (!last && (capture ? step.frame > from : step.frame < from))
                    std::abort();
                if ((last && step.frame < *last)
                    || std::size_t(step.begin) + step.size > batch.bytes.size())
                    std::abort();
                last = step.frame;
            }
        } while (!batch.steps.empty());
        if (cursor.frame != frames)
            std::abort();
    }
    return 0;
}
