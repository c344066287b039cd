/*
 * Searches for frame start and end bytes and turns what it finds into stream offsets. The two free
 * search functions pick candidates eight bytes at a time, confirm each singly and take the
 * leftover bytes one by one. The window's methods first cut the asked range down with part(), then
 * go through its two pieces in stream order, or backwards for the last hit. A window only views
 * bytes kept elsewhere, so it is valid only as long as they stay in place; bytes() makes a copy.
 */
#include "byte_window.h"

#include "protocol/frame_format.h"

#include <QtEndian>

#include <algorithm>
#include <bit>
#include <cstring>

namespace sdx {

namespace {

// Eight bytes at a time: a byte is FD, FE or FF exactly when its high bit is set and its low
// seven bits plus three reach 0x80. The sums stay below 0x100, so no carry crosses into the next
// byte. FE passes the test too and is weeded out byte by byte.
constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
constexpr std::uint64_t kThrees = 0x0303030303030303ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

std::uint64_t candidates(const std::uint8_t *at)
{
    // Read as little-endian, the byte at the lowest address lands in the lowest bits on every
    // host, so a lower set bit means an earlier byte.
    const auto word = qFromLittleEndian<std::uint64_t>(at);
    // FD gives 7D + 03 = 80 and passes, FC gives 7F and fails. The mask with the word itself
    // rejects 7D, whose sum is also 80 but whose high bit is clear.
    return ((word & kLow7) + kThrees) & word & kHighBits;
}

bool isFrameByte(std::uint8_t byte)
{
    return byte == kFrameStart || byte == kFrameEnd;
}

} // namespace

std::size_t FindFrameByte(std::span<const std::uint8_t> bytes)
{
    const std::size_t size = bytes.size();
    std::size_t at = 0;
    for (; at + 8 <= size; at += 8) {
        for (std::uint64_t found = candidates(bytes.data() + at); found; found &= found - 1) {
            // A candidate is marked by the top bit of its byte, so bit 23 stands for byte 23 / 8 =
            // 2 of the eight.
            const std::size_t index = at + std::size_t(std::countr_zero(found)) / 8;
            if (isFrameByte(bytes[index]))
                return index;
        }
    }
    for (; at < size; ++at) {
        if (isFrameByte(bytes[at]))
            return at;
    }
    return size;
}

std::size_t FindLastFrameByte(std::span<const std::uint8_t> bytes)
{
    std::size_t end = bytes.size();
    // Blocks are taken from the back, which leaves the first bytes, fewer than eight, for the loop
    // below.
    for (; end >= 8; end -= 8) {
        std::uint64_t found = candidates(bytes.data() + end - 8);
        while (found) {
            const int high = 63 - std::countl_zero(found);
            const std::size_t index = end - 8 + std::size_t(high) / 8;
            if (isFrameByte(bytes[index]))
                return index;
            found &= ~(std::uint64_t{1} << high);
        }
    }
    while (end > 0) {
        if (isFrameByte(bytes[--end]))
            return end;
    }
    return bytes.size();
}

QString HexText(QByteArrayView bytes)
{
    return QString::fromLatin1(bytes.toByteArray().toHex(' ').toUpper());
}

ByteWindow ByteWindow::part(std::uint64_t from, std::uint64_t to) const
{
    from = std::clamp(from, begin_, end());
    // Measured against the clamped from, so a reversed range comes out empty instead of wrapping
    // the count.
    to = std::clamp(to, from, end());
    const std::size_t skip = std::size_t(from - begin_);
    const std::size_t count = std::size_t(to - from);
    if (skip >= first_.size())
        return ByteWindow(from, second_.subspan(skip - first_.size(), count));
    // With begin 100 and pieces of 6 and 4 bytes, [104, 108) skips 4 and takes 2 bytes from each
    // piece.
    const std::size_t inFirst = std::min(count, first_.size() - skip);
    return ByteWindow(from, first_.subspan(skip, inFirst), second_.first(count - inFirst));
}

QByteArray ByteWindow::bytes(std::uint64_t from, std::uint64_t to) const
{
    const ByteWindow held = part(from, to);
    QByteArray out;
    out.reserve(qsizetype(held.end() - held.begin()));
    out.append(reinterpret_cast<const char *>(held.first_.data()), qsizetype(held.first_.size()));
    out.append(reinterpret_cast<const char *>(held.second_.data()), qsizetype(held.second_.size()));
    return out;
}

std::uint64_t ByteWindow::nextStartByte(std::uint64_t from, std::uint64_t to) const
{
    const ByteWindow held = part(from, to);
    std::uint64_t at = held.begin();
    for (const std::span<const std::uint8_t> piece : {held.first_, held.second_}) {
        // memchr must not get a null pointer, even for zero bytes, and an empty span may hold one.
        if (const void *found
            = piece.empty() ? nullptr : std::memchr(piece.data(), kFrameStart, piece.size()))
            return at + std::uint64_t(static_cast<const std::uint8_t *>(found) - piece.data());
        at += piece.size();
    }
    return held.end();
}

std::uint64_t ByteWindow::nextFrameByte(std::uint64_t from, std::uint64_t to) const
{
    const ByteWindow held = part(from, to);
    std::uint64_t at = held.begin();
    for (const std::span<const std::uint8_t> piece : {held.first_, held.second_}) {
        const std::size_t found = FindFrameByte(piece);
        if (found < piece.size())
            return at + found;
        at += piece.size();
    }
    return held.end();
}

std::optional<std::uint64_t> ByteWindow::lastFrameByte(std::uint64_t from, std::uint64_t to) const
{
    const ByteWindow held = part(from, to);
    // The second piece holds the later offsets, so a hit there wins over one in the first.
    const std::size_t inSecond = FindLastFrameByte(held.second_);
    if (inSecond < held.second_.size())
        return held.begin() + held.first_.size() + inSecond;
    const std::size_t inFirst = FindLastFrameByte(held.first_);
    if (inFirst < held.first_.size())
        return held.begin() + inFirst;
    return std::nullopt;
}

} // namespace sdx
