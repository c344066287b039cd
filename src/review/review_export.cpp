/*
 * Turns a stretch of a reviewed file into CSV text on a device. The file's readers call back for
 * each row or frame, the callbacks lay out the cells through a row writer, and the writer gathers
 * them in a string that goes to the device in large pieces. The writer keeps the first write
 * failure, so the callbacks check nothing and the outcome is settled by finish(), called once the
 * reading is over.
 */
#include "review_export.h"

#include "protocol/csv_text.h"
#include "review_file.h"

#include <QIODevice>

#include <array>
#include <charconv>
#include <string>

namespace sdx {
namespace {

constexpr std::size_t kWriteChunk = std::size_t{64} * 1024;

class RowWriter {
public:
    explicit RowWriter(QIODevice &out) : out_(out) {}

    void cell(const QString &text)
    {
        const QByteArray utf8 = CsvHeaderCell(text).toUtf8();
        pending_.append(utf8.constData(), std::size_t(utf8.size()));
    }
    void text(std::string_view text) { pending_.append(text); }
    void comma() { pending_.push_back(','); }
    void number(std::uint64_t value)
    {
        std::array<char, 24> text{};
        pending_.append(text.data(),
                        std::to_chars(text.data(), text.data() + text.size(), value).ptr);
    }
    // As a recording writes its seconds: to the microsecond.
    void seconds(double value)
    {
        std::array<char, 48> text{};
        pending_.append(text.data(), std::to_chars(text.data(), text.data() + text.size(), value,
                                                   std::chars_format::fixed, 6)
                                         .ptr);
    }
    void values(const Frame &frame)
    {
        // Each cell brings its own comma before it, so a frame of three values still fills ten
        // columns, seven of them empty, and whatever follows stays in its column.
        for (std::size_t k = 0; k < kSlotCount; ++k) {
            comma();
            if (k < frame.size()) {
                std::array<char, kMaxFloatText> text{};
                pending_.append(text.data(), FormatFloat(frame.values()[k], text));
            }
        }
    }
    // The size is looked at between rows, so the buffer may pass kWriteChunk by part of a row and
    // the device is handed whole rows.
    void endRow()
    {
        pending_.append("\r\n");
        if (pending_.size() >= kWriteChunk)
            flush();
    }
    Status finish()
    {
        flush();
        return status_;
    }

private:
    // A short write counts as a failure as well. After a failure nothing more is written, yet the
    // buffer is still emptied, so that the rest of a long read does not pile up in memory.
    void flush()
    {
        if (status_ && !pending_.empty()
            && out_.write(pending_.data(), qint64(pending_.size())) != qint64(pending_.size()))
            status_ = Status::failure(out_.errorString());
        pending_.clear();
    }

    QIODevice &out_;
    std::string pending_;
    Status status_;
};

} // namespace

Status WriteReviewCsv(const ReviewFile &file, std::uint64_t first, std::uint64_t end,
                      QIODevice &out)
{
    RowWriter writer(out);
    const bool recording = file.kind() == ReviewKind::Recording;
    writer.text(recording ? "Time (s),time" : "Frame");
    for (const QString &name : file.channelNames()) {
        writer.comma();
        writer.cell(name);
    }
    if (recording)
        writer.text(",Mark");
    writer.endRow();

    Status read;
    if (recording) {
        read = file.readRows(first, end, [&](std::uint64_t, const RecordingRow &row) {
            if (row.kind != RecordingRow::Kind::In && row.kind != RecordingRow::Kind::Mark)
                return;
            writer.seconds(row.seconds);
            writer.comma();
            writer.text(row.time);
            if (row.kind == RecordingRow::Kind::Mark) {
                // With ten channels these are eleven commas: ten open the empty channel cells and
                // the last opens Mark.
                writer.text(std::string(kSlotCount + 1, ','));
                writer.cell(MarkOf(row.markCell));
            } else {
                writer.values(row.frame);
                writer.comma();
            }
            writer.endRow();
        });
    } else {
        read = file.readFrames(first, end, [&](std::uint64_t index, double, const Frame &frame) {
            writer.number(index);
            writer.values(frame);
            writer.endRow();
        });
    }
    const Status written = writer.finish();
    // A failed write is reported ahead of a failed read.
    return written ? read : written;
}

} // namespace sdx
