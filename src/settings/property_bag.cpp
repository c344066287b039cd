/*
 * Stores named values in order and converts them to and from the byte layout given in the header.
 * The values live in a vector, which fixes their order, and a hash maps each name to its position
 * there; set() keeps the two in step. Parsing runs one Cursor over the bytes through readHeader,
 * then readName and readValue for each entry, and the first failure ends it with a reason. Nothing
 * of a half-read bag reaches the caller.
 */
#include "settings/property_bag.h"

#include <QStringDecoder>
#include <QtEndian>

#include <algorithm>
#include <limits>
#include <optional>

namespace sdx {

namespace {

// The smallest entry: an empty name, its tag and an integer.
constexpr qsizetype kSmallestEntry = 2 + 1 + 2;
// A damaged file can hold a name of any length; a message box shows only its start.
constexpr qsizetype kShownNameLength = 40;

// A name of 40 characters is shown whole; one of 41 is shown as its first 40 and three dots.
QString shown(const QString &name)
{
    if (name.size() <= kShownNameLength)
        return QLatin1Char('"') + name + QLatin1Char('"');
    return QLatin1Char('"') + name.left(kShownNameLength) + QStringLiteral("...\"");
}

QString damaged(const QString &what)
{
    return QStringLiteral("The file is damaged: %1.").arg(what);
}

// Strict UTF-8: a byte order mark is kept as a character, so a text that starts with U+FEFF reads
// back as it was written.
std::optional<QString> decodeUtf8(QByteArrayView bytes)
{
    // Stateless makes a sequence cut off at the end an error; otherwise the decoder would hold it
    // back for a next call that never comes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless
                                                     | QStringDecoder::Flag::ConvertInitialBom);
    // decode() converts only when its result becomes a QString, so the type must be spelled out
    // here: with auto, hasError() would be asked before anything was decoded.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Reads fields front to back; every take is checked against what remains, so nothing is
// allocated for a length that the data does not hold.
class Cursor {
public:
    explicit Cursor(QByteArrayView bytes) : bytes_(bytes) {}

    qsizetype remaining() const { return bytes_.size() - at_; }

    // Gives the next count bytes and moves past them, or gives nothing and stays where it is. A
    // count of 0 succeeds with an empty view, which is how empty names and texts are read.
    std::optional<QByteArrayView> take(qint64 count)
    {
        // Comparing with what remains, instead of adding count to at_, cannot overflow. The qint64
        // parameter holds a full u32 length without turning negative.
        if (count < 0 || count > remaining())
            return std::nullopt;
        const QByteArrayView part = bytes_.sliced(at_, qsizetype(count));
        at_ += qsizetype(count);
        return part;
    }

    template<typename T>
    std::optional<T> takeLittleEndian()
    {
        const auto part = take(sizeof(T));
        if (!part)
            return std::nullopt;
        return qFromLittleEndian<T>(part->data());
    }

private:
    // A view, not a copy: the bytes must outlive the cursor and the parts it hands out.
    QByteArrayView bytes_;
    qsizetype at_ = 0;
};

// T decides how many bytes are written, so the callers name it explicitly instead of leaving it to
// the argument's type.
template<typename T>
void appendLittleEndian(QByteArray &out, T value)
{
    char bytes[sizeof(T)];
    qToLittleEndian(value, bytes);
    out.append(bytes, sizeof(T));
}

Result<PropertyBag::Value> readValue(Cursor &in, const QString &name)
{
    using R = Result<PropertyBag::Value>;
    const auto tag = in.takeLittleEndian<quint8>();
    if (!tag)
        return R::failure(
            damaged(QStringLiteral("it ends before the type of %1").arg(shown(name))));
    if (*tag == PropertyBag::kIntegerTag) {
        const auto value = in.takeLittleEndian<qint16>();
        if (!value)
            return R::failure(damaged(QStringLiteral("it ends inside %1").arg(shown(name))));
        return PropertyBag::Value(*value);
    }
    if (*tag != PropertyBag::kTextTag)
        return R::failure(
            damaged(QStringLiteral("%1 has an unknown type (%2)").arg(shown(name)).arg(*tag)));
    const auto length = in.takeLittleEndian<quint32>();
    // A length field that is itself cut off and a length beyond the data end in the same failure
    // below.
    const auto bytes = length ? in.take(*length) : std::nullopt;
    if (!bytes)
        return R::failure(damaged(
            QStringLiteral("the text of %1 reaches past the end of the data").arg(shown(name))));
    auto text = decodeUtf8(*bytes);
    if (!text)
        return R::failure(damaged(QStringLiteral("the text of %1 is not UTF-8").arg(shown(name))));
    return PropertyBag::Value(std::move(*text));
}

// entry counts from 0 and the messages from 1, so a failure in the first entry speaks of value 1.
// The name cannot be shown, as it is what failed to read.
Result<QString> readName(Cursor &in, quint32 entry)
{
    const auto length = in.takeLittleEndian<quint16>();
    const auto bytes = length ? in.take(*length) : std::nullopt;
    if (!bytes)
        return Result<QString>::failure(
            damaged(QStringLiteral("the name of value %1 reaches past the end of the data")
                        .arg(entry + 1)));
    auto name = decodeUtf8(*bytes);
    if (!name)
        return Result<QString>::failure(
            damaged(QStringLiteral("the name of value %1 is not UTF-8").arg(entry + 1)));
    return std::move(*name);
}

Status readHeader(Cursor &in, quint32 &count)
{
    constexpr qsizetype kMagicAndVersion
        = sizeof PropertyBag::kMagic + sizeof PropertyBag::kVersion;
    // Taking no more than remains means this take cannot fail, so start is used unchecked. Data
    // shorter than six bytes is still judged: three bytes are no settings file, while the magic
    // and one more byte end inside the header.
    const auto start = in.take(std::min(in.remaining(), kMagicAndVersion));
    if (Status known = PropertyBag::checkMagicAndVersion(*start); !known)
        return known;
    const auto entries = in.takeLittleEndian<quint32>();
    if (!entries)
        return Status::failure(damaged(QStringLiteral("it ends inside its header")));
    // The count is passed on as the data claims it; parse() must not size anything by it alone.
    count = *entries;
    return {};
}

} // namespace

// The pointer leads into entries_, so adding another name may move the value and leave the pointer
// dangling.
const PropertyBag::Value *PropertyBag::find(const QString &name) const
{
    const auto it = index_.constFind(name);
    return it == index_.cend() ? nullptr : &entries_[*it].second;
}

void PropertyBag::set(const QString &name, Value value)
{
    const auto it = index_.constFind(name);
    if (it != index_.cend()) {
        entries_[*it].second = std::move(value);
        return;
    }
    // The size before the append is the position the new entry gets: 0 for the first. Swapping
    // these two lines would make the index point one too far.
    index_.insert(name, entries_.size());
    entries_.emplace_back(name, std::move(value));
}

Result<QByteArray> PropertyBag::serialize() const
{
    // The size is given because kMagic has no terminating zero.
    QByteArray out(kMagic, sizeof kMagic);
    appendLittleEndian<quint16>(out, kVersion);
    appendLittleEndian<quint32>(out, quint32(entries_.size()));
    for (const auto &[name, value] : entries_) {
        const QByteArray utf8Name = name.toUtf8();
        // The limit applies to UTF-8 bytes, not characters: 30000 characters of three bytes each
        // make 90000, over the 65535 that the length field holds.
        if (utf8Name.size() > std::numeric_limits<quint16>::max())
            return Result<QByteArray>::failure(
                QStringLiteral("The name %1 is too long to be saved.").arg(shown(name)));
        appendLittleEndian<quint16>(out, quint16(utf8Name.size()));
        out.append(utf8Name);
        if (const auto *integer = std::get_if<qint16>(&value)) {
            appendLittleEndian<quint8>(out, kIntegerTag);
            appendLittleEndian<qint16>(out, *integer);
            continue;
        }
        const QByteArray text = std::get<QString>(value).toUtf8();
        if (text.size() > qsizetype(std::numeric_limits<quint32>::max()))
            return Result<QByteArray>::failure(
                QStringLiteral("The text of %1 is too long to be saved.").arg(shown(name)));
        appendLittleEndian<quint8>(out, kTextTag);
        appendLittleEndian<quint32>(out, quint32(text.size()));
        out.append(text);
    }
    return out;
}

Result<PropertyBag> PropertyBag::parse(QByteArrayView bytes)
{
    Cursor in(bytes);
    quint32 count = 0;
    if (const Status header = readHeader(in, count); !header)
        return Result<PropertyBag>::failure(header.reason());
    PropertyBag bag;
    // The count is unproven, so the reservation is also limited by how many smallest entries of 5
    // bytes could fit: with 100 bytes left, a claimed count of four billion reserves room for 20.
    bag.entries_.reserve(std::size_t(std::min<qint64>(count, in.remaining() / kSmallestEntry)));
    // A count that is too high fails in readName once the data runs out; one that is too low
    // leaves bytes over, which the check after the loop refuses.
    for (quint32 entry = 0; entry < count; ++entry) {
        auto name = readName(in, entry);
        if (!name)
            return Result<PropertyBag>::failure(name.reason());
        auto value = readValue(in, *name);
        if (!value)
            return Result<PropertyBag>::failure(value.reason());
        // This has to come before set(), which would replace the earlier value without a word.
        if (bag.find(*name))
            return Result<PropertyBag>::failure(
                damaged(QStringLiteral("%1 appears twice").arg(shown(*name))));
        bag.set(*name, std::move(value.value()));
    }
    if (in.remaining() != 0)
        return Result<PropertyBag>::failure(damaged(QStringLiteral("data follows its last value")));
    return bag;
}

Status PropertyBag::checkMagicAndVersion(QByteArrayView bytes)
{
    if (!bytes.startsWith(QByteArrayView(kMagic, sizeof kMagic)))
        return Status::failure(QStringLiteral("The file is not a settings file."));
    // startsWith has shown that the magic's four bytes are there, so the slice stays within the
    // data.
    Cursor in(bytes.sliced(sizeof kMagic));
    const auto version = in.takeLittleEndian<quint16>();
    if (!version)
        return Status::failure(damaged(QStringLiteral("it ends inside its header")));
    if (*version != kVersion)
        return Status::failure(
            QStringLiteral(
                "The file is a settings file of version %1; this program reads version %2.")
                .arg(*version)
                .arg(kVersion));
    return {};
}

// Compares only the bytes there are: "SD" gives true, and so does empty input. A caller must
// therefore deal with empty and short data itself.
bool PropertyBag::startsLikeBag(QByteArrayView bytes)
{
    const qsizetype compared = std::min<qsizetype>(bytes.size(), sizeof kMagic);
    return bytes.first(compared) == QByteArrayView(kMagic, compared);
}

} // namespace sdx
