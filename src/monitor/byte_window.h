#pragma once

// A run of held bytes of one direction of the line, addressed by their offset in that direction's
// whole stream (0 is the first byte ever received, or sent). A ring keeps its bytes in one piece
// or, once it has wrapped, in two; the window hides the seam.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>
#include <span>

namespace sdx {

class ByteWindow {
public:
    ByteWindow() = default;
    ByteWindow(std::uint64_t begin, std::span<const std::uint8_t> first,
               std::span<const std::uint8_t> second = {})
        : begin_(begin), first_(first), second_(second)
    {}

    std::uint64_t begin() const { return begin_; }
    std::uint64_t end() const { return begin_ + first_.size() + second_.size(); }
    bool contains(std::uint64_t offset) const { return offset >= begin_ && offset < end(); }

    // The byte at offset, which must be held.
    std::uint8_t at(std::uint64_t offset) const
    {
        const std::uint64_t index = offset - begin_;
        return index < first_.size() ? first_[index] : second_[index - first_.size()];
    }

    // The part of the window in [from, to), clamped to what it holds.
    ByteWindow part(std::uint64_t from, std::uint64_t to) const;
    QByteArray bytes(std::uint64_t from, std::uint64_t to) const;

    // The first offset in [from, to) that holds a start byte, or a start or end byte; the end of
    // that range as held if none does.
    std::uint64_t nextStartByte(std::uint64_t from, std::uint64_t to) const;
    std::uint64_t nextFrameByte(std::uint64_t from, std::uint64_t to) const;
    // The last offset in [from, to) that holds a start or end byte.
    std::optional<std::uint64_t> lastFrameByte(std::uint64_t from, std::uint64_t to) const;

private:
    std::uint64_t begin_ = 0;
    std::span<const std::uint8_t> first_;
    std::span<const std::uint8_t> second_;
};

// Bytes as hex text: "FD 00 7C FF".
QString HexText(QByteArrayView bytes);

// The index of the first or last start or end byte in bytes; bytes.size() when there is none.
std::size_t FindFrameByte(std::span<const std::uint8_t> bytes);
std::size_t FindLastFrameByte(std::span<const std::uint8_t> bytes);

} // namespace sdx
