#pragma once

// A property bag holds named values, each a text or a 16-bit signed integer, in the order in which
// they were first set, and serializes to and from one byte array. All integers are little-endian:
//
//   offset  size  field
//   0       4     magic "SDXB" (53 44 58 42)
//   4       2     format version, u16, currently 1
//   6       4     count of entries, u32
//   10      ...   the entries, one after another:
//                   2  name length n in bytes, u16
//                   n  name, UTF-8
//                   1  type tag: 1 = text, 2 = 16-bit integer
//                   then, for a text:     4 bytes u32 length m, then m bytes of UTF-8
//                         for an integer: 2 bytes, i16 (two's complement)
//
// The array ends with the last entry. Parsing checks every length against the bytes that remain
// before it allocates anything, and refuses the whole array, with a reason, when the magic or the
// version is wrong, a length reaches past the end, a type tag is unknown, a name or text is not
// valid UTF-8, a name appears twice, or bytes follow the last entry.

#include "core/result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>

#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

namespace sdx {

class PropertyBag {
public:
    using Value = std::variant<QString, qint16>;

    static constexpr char kMagic[4] = {'S', 'D', 'X', 'B'};
    static constexpr quint16 kVersion = 1;
    static constexpr qsizetype kHeaderSize = 10;
    static constexpr std::uint8_t kTextTag = 1;
    static constexpr std::uint8_t kIntegerTag = 2;

    // Setting a name that the bag already holds replaces its value and keeps its place.
    void setText(const QString &name, const QString &text) { set(name, text); }
    void setInteger(const QString &name, qint16 value) { set(name, value); }

    // The value stored under name, or nullptr when the bag does not hold it.
    const Value *find(const QString &name) const;
    qsizetype size() const { return qsizetype(entries_.size()); }
    const std::vector<std::pair<QString, Value>> &entries() const { return entries_; }

    // Fails only when a name or a text is too long for its length field.
    Result<QByteArray> serialize() const;
    static Result<PropertyBag> parse(QByteArrayView bytes);

    // True when bytes starts as a serialized bag does, as far as bytes goes.
    static bool startsLikeBag(QByteArrayView bytes);
    // Whether bytes begins with the magic and this version, before any length is trusted.
    static Status checkMagicAndVersion(QByteArrayView bytes);

    friend bool operator==(const PropertyBag &a, const PropertyBag &b)
    {
        return a.entries_ == b.entries_;
    }

private:
    void set(const QString &name, Value value);

    std::vector<std::pair<QString, Value>> entries_;
    QHash<QString, std::size_t> index_;
};

} // namespace sdx
