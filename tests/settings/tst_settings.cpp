/*
 * Checks that a panel of texts and ticks survives the trip through Serialize or SaveSettings and
 * back through Parse or LoadSettings, and that anything else is refused with a reason. Small
 * helpers build file bytes piece by piece, a length, a bag header and then entries, so a test can
 * spoil exactly one piece. Other tests watch the disk: a refused save must leave earlier content,
 * links and special files as they were. The test class has no fields, and tests that touch the
 * disk each work in their own temporary folder, so they do not depend on one another's order.
 */
#include "settings/property_bag.h"
#include "settings/settings_file.h"
#include "signals/exit_signals.h"
#include "support/file_size_limit.h"
#include "support/files.h"
#include "support/special_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <chrono>
#include <future>

using namespace sdx;
using namespace sdx::test;

namespace {

// Hand-built file pieces, written from the documented layout rather than by the writer, so the
// reader is checked against the format and not against itself.
QByteArray le16(quint16 value)
{
    // The buffer may start uninitialized because the conversion fills both bytes, low byte first:
    // 0x0102 becomes 02 01.
    QByteArray out(2, Qt::Uninitialized);
    qToLittleEndian(value, out.data());
    return out;
}

QByteArray le32(quint32 value)
{
    QByteArray out(4, Qt::Uninitialized);
    qToLittleEndian(value, out.data());
    return out;
}

// Ten bytes: four of magic, two of version, four of entry count. The count is taken as given and
// not derived from the entries, so a test can make it disagree with what follows.
QByteArray bagHeader(quint32 count, quint16 version = 1)
{
    return QByteArray("SDXB") + le16(version) + le32(count);
}

// An entry is a two-byte name length, the name, type byte 1, a four-byte text length and the text.
// Both lengths count bytes, not characters. The name "txtLabel0" with the text "x" gives 2 + 9 + 1
// + 4 + 1 = 17 bytes.
QByteArray textEntry(const QByteArray &name, const QByteArray &utf8)
{
    return le16(quint16(name.size())) + name + '\x01' + le32(quint32(utf8.size())) + utf8;
}

// Type byte 2 is followed directly by a two-byte value with no length. The cast keeps the bit
// pattern, so -1 is stored as FF FF.
QByteArray integerEntry(const QByteArray &name, qint16 value)
{
    return le16(quint16(name.size())) + name + '\x02' + le16(quint16(value));
}

// The length in front counts the bag alone, not its own four bytes. A header with the 17-byte
// entry above is a 27-byte bag, so the record starts with 1B 00 00 00 and is 31 bytes long.
QByteArray record(const QByteArray &bag)
{
    return le32(quint32(bag.size())) + bag;
}

// Every value differs from its neighbours, so a name read into the wrong slot shows.
PanelSettings filledPanel()
{
    PanelSettings panel;
    for (int i = 0; i < PanelSettings::kLabels; ++i)
        panel.txtLabel[i] = QStringLiteral("Name %1").arg(i);
    panel.txtLabel[0] = QStringLiteral("Temp °C");
    panel.txtLabel[1] = QStringLiteral("Δt");
    // A null string has to come back equal, which it does even when loaded as an empty one, since
    // QString treats null and empty as equal in comparisons.
    panel.txtLabel[2] = QString();
    // The last symbol lies outside the basic plane: two UTF-16 units in the QString, four bytes in
    // UTF-8.
    panel.txtLabel[10] = QStringLiteral("Druck 気圧 🌡");
    panel.txtLabel[19] = QStringLiteral("tab\tquote\" newline\n end");
    for (int i = 0; i < PanelSettings::kOutputs; ++i)
        panel.txtOut[i] = QString::number(i * 1.25);
    // Outgoing texts the numeric entry filter would not let a user type.
    panel.txtOut[1] = QStringLiteral("not a number");
    panel.txtOut[2] = QString();
    // A decoder that strips a leading byte order mark would lose the first character here.
    panel.txtOut[3] = QString(QChar(0xFEFF)) + QStringLiteral("starts with a byte order mark");
    // Code that treated the text as a C string would stop at the nul and drop "inside".
    panel.txtOut[4] = QStringLiteral("nul") + QChar(0) + QStringLiteral("inside");
    // As long as a text box holds, in characters that take three bytes each in UTF-8.
    panel.txtOut[9] = QString(32767, QChar(0x20AC));
    // Ticks 0, 3, 6 and 9 are set, so both states occur and a shift by one slot is noticed.
    for (int i = 0; i < PanelSettings::kOutputs; ++i)
        panel.cbxOut[i] = i % 3 == 0;
    return panel;
}

// Comparing element by element makes a failure show the two differing values, which a plain == on
// the panels does not. A failed QCOMPARE returns from this helper only: the test is marked as
// failed, but the calling function goes on.
void comparePanels(const PanelSettings &actual, const PanelSettings &expected)
{
    for (int i = 0; i < PanelSettings::kLabels; ++i)
        QCOMPARE(actual.txtLabel[i], expected.txtLabel[i]);
    for (int i = 0; i < PanelSettings::kOutputs; ++i) {
        QCOMPARE(actual.txtOut[i], expected.txtOut[i]);
        QCOMPARE(actual.cbxOut[i], expected.cbxOut[i]);
    }
}

// Opening with WriteOnly empties an existing file first. The QFile closes when the function
// returns, so the caller can load the path straight away.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

// Qt Test runs the private slots as tests in the order declared. A slot whose name ends in _data
// is not a test itself: it fills the table for the slot of the same name, which then runs once per
// row.
class TestSettings : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void saveThenLoadRestoresEveryValue();
    void writerStoresAllFortyNamesInOrderEvenWhenEmpty();
    void bagBytesFollowTheDocumentedLayout();
    void namesTheFileLacksLoadEmptyAndUnknownNamesAreIgnored();
    void bytesAfterTheRecordAreNotRead();
    void damagedFilesAreRefusedWithAReason_data();
    void damagedFilesAreRefusedWithAReason();
    void everyCutOfAGoodFileIsRefused();
    void saveOverALongerFileLeavesExactlyTheNewRecord();
    void saveWhereNoFileCanBeCreatedFails_data();
    void saveWhereNoFileCanBeCreatedFails();
    void failedWriteLeavesWhatWasThereBefore_data();
    void failedWriteLeavesWhatWasThereBefore();
    void loadOfWhatIsNotAReadableFileFails();
    void loadRefusesWhatIsNotARegularFileAndReadsNothing_data();
    void loadRefusesWhatIsNotARegularFileAndReadsNothing();
    void saveRefusesToReplaceWhatIsNotARegularFile_data();
    void saveRefusesToReplaceWhatIsNotARegularFile();
    void aLinkToARegularFileIsFollowedAndKept();
    void aHugeClaimIsRefusedBeforeTheRecordIsRead_data();
    void aHugeClaimIsRefusedBeforeTheRecordIsRead();
    void theFullestPanelTheBoxesHoldIsSavedAndLoaded();
};

void TestSettings::saveThenLoadRestoresEveryValue()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("properties.bag"));
    const PanelSettings panel = filledPanel();

    const Status saved = SaveSettings(path, panel);
    QVERIFY2(saved, qPrintable(saved.reason()));
    const auto loaded = LoadSettings(path);
    QVERIFY2(loaded, qPrintable(loaded.reason()));
    comparePanels(*loaded, panel);
    QVERIFY(*loaded == panel);
}

void TestSettings::writerStoresAllFortyNamesInOrderEvenWhenEmpty()
{
    const auto file = Serialize(PanelSettings{});
    QVERIFY(file);
    // The stored length leaves out its own four bytes, hence the subtraction. The next step skips
    // the same four bytes, because PropertyBag::parse takes a bare bag.
    QCOMPARE(qFromLittleEndian<quint32>(file->constData()), quint32(file->size() - 4));
    const auto bag = PropertyBag::parse(QByteArrayView(*file).sliced(4));
    QVERIFY2(bag, qPrintable(bag.reason()));

    QStringList expected;
    for (int i = 0; i < 20; ++i)
        expected << QStringLiteral("txtLabel%1").arg(i);
    // The twenty labels come first, then text and tick alternate for each output: txtOut0,
    // cbxOut0, txtOut1, cbxOut1 and so on, 20 + 10 * 2 = 40 names.
    for (int i = 0; i < 10; ++i)
        expected << QStringLiteral("txtOut%1").arg(i) << QStringLiteral("cbxOut%1").arg(i);
    QStringList names;
    for (const auto &[name, value] : bag->entries()) {
        names << name;
        if (name.startsWith(QLatin1String("cbxOut")))
            QCOMPARE(value, PropertyBag::Value(qint16(0)));
        else
            QCOMPARE(value, PropertyBag::Value(QString()));
    }
    QCOMPARE(names, expected);
}

namespace {

// The worked example of docs/settings-file.md, read from the page itself: the bytes of its bag, and
// the record length that precedes them in a file.
struct DocumentedExample {
    QByteArray bag;
    QByteArray length;
};

// Finds the first fenced block after the "## Example" heading and decodes its hex. If the page
// cannot be opened or the block is not found, the result is empty, and the caller's first check
// reports that.
DocumentedExample documentedExample()
{
    // SDX_DOCS_DIR has to be defined by the build as a quoted string, since it is joined to the
    // literal that follows it.
    QFile page(QStringLiteral(SDX_DOCS_DIR "/settings-file.md"));
    if (!page.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    const QString text = QString::fromUtf8(page.readAll());
    const qsizetype section = text.indexOf(QStringLiteral("## Example"));
    // Text mode turns CRLF into LF on reading, so this pattern also matches a page with Windows
    // line ends. The + 4 used below skips the three backticks and the newline.
    const qsizetype open = text.indexOf(QStringLiteral("```\n"), section);
    const qsizetype close = text.indexOf(QStringLiteral("```"), open + 4);
    // One check after all three searches is enough: a failed search only gives the next one an odd
    // starting point, and its own -1 is still seen here.
    if (section < 0 || open < 0 || close < 0)
        return {};
    DocumentedExample example;
    // fromHex skips characters that are not hex digits, so the spaces and line breaks of the block
    // do no harm. A comment with letters a to f inside the block would be decoded as data.
    example.bag = QByteArray::fromHex(text.mid(open + 4, close - open - 4).toLatin1());
    // The phrase must stand on one line of the page, word for word, because the spaces in the
    // pattern do not match a line break. Rewrapping that sentence leaves the length empty and
    // fails the layout test.
    static const QRegularExpression kLength(
        QStringLiteral("preceded by its length, ([0-9a-f ]+) \\("));
    const QRegularExpressionMatch length = kLength.match(text, close);
    if (length.hasMatch())
        example.length = QByteArray::fromHex(length.captured(1).toLatin1());
    return example;
}

} // namespace

void TestSettings::bagBytesFollowTheDocumentedLayout()
{
    const DocumentedExample example = documentedExample();
    QVERIFY(!example.bag.isEmpty());
    // Ties the page's two statements together before any code under test runs, so a mistake in the
    // page is not taken for one in the writer.
    QCOMPARE(example.length, le32(quint32(example.bag.size())));

    PropertyBag bag;
    // With the entry layout used by the helpers above, this entry takes 2 + 3 + 1 + 4 + 8 = 18
    // bytes, as Δ and ° need two bytes each. The tick takes 12 and the header 10, so the bag is 40
    // bytes and its length reads 28 00 00 00.
    bag.setText(QStringLiteral("Δt"), QStringLiteral("Temp °C"));
    bag.setInteger(QStringLiteral("cbxOut0"), 1);
    const auto bytes = bag.serialize();
    QVERIFY(bytes);
    // Compared as spaced hex so that a mismatch can be read against the page.
    QCOMPARE(bytes->toHex(' '), example.bag.toHex(' '));
    const auto parsed = PropertyBag::parse(example.bag);
    QVERIFY2(parsed, qPrintable(parsed.reason()));
    QVERIFY(*parsed == bag);

    // As a file, the example loads: the unknown name is ignored and the first value is ticked.
    const auto loaded = Parse(example.length + example.bag);
    QVERIFY2(loaded, qPrintable(loaded.reason()));
    PanelSettings expected;
    expected.cbxOut[0] = true;
    comparePanels(*loaded, expected);
}

void TestSettings::namesTheFileLacksLoadEmptyAndUnknownNamesAreIgnored()
{
    // Two of the five names belong to no box: "comment", and "cbxOut10", one past the last tick.
    // The latter holds 9, which a known tick may not hold, so the load succeeds only if unknown
    // names are passed over before their values are judged.
    const QByteArray file
        = record(bagHeader(5) + textEntry("txtLabel3", "Pressure")
                 + textEntry("comment", "kept by another program") + integerEntry("cbxOut2", 1)
                 + integerEntry("cbxOut10", 9) + textEntry("txtOut7", "-4.5"));
    const auto loaded = Parse(file);
    QVERIFY2(loaded, qPrintable(loaded.reason()));

    PanelSettings expected;
    expected.txtLabel[3] = QStringLiteral("Pressure");
    expected.cbxOut[2] = true;
    expected.txtOut[7] = QStringLiteral("-4.5");
    comparePanels(*loaded, expected);
}

void TestSettings::bytesAfterTheRecordAreNotRead()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("tail.bag"));
    const auto good = Serialize(filledPanel());
    QVERIFY(good);
    // What follows the record is junk, including what looks like a second, different record.
    const QByteArray tail = *Serialize(PanelSettings{}) + QByteArray(200000, '\xFD');
    // The tail begins with a complete empty record. A reader that took the last record, or merged
    // both, would return empty boxes instead of the filled panel.
    QVERIFY(writeFile(path, *good + tail));

    const auto loaded = LoadSettings(path);
    QVERIFY2(loaded, qPrintable(loaded.reason()));
    QVERIFY(*loaded == filledPanel());
}

void TestSettings::damagedFilesAreRefusedWithAReason_data()
{
    QTest::addColumn<QByteArray>("file");
    // Each reason is only a fragment looked for in the full message, so the wording around it may
    // change without touching the rows.
    QTest::addColumn<QString>("reason");

    const QByteArray label = textEntry("txtLabel0", "x");
    const QByteArray good = record(bagHeader(1) + label);
    // The fixed seed gives the same noise on every run, so a failure can be repeated. 300 bytes
    // are exactly 75 four-byte numbers, which leaves no byte unfilled.
    QRandomGenerator random(20240611);
    QByteArray noise(300, Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);

    QTest::newRow("empty") << QByteArray() << "empty";
    QTest::newRow("random bytes") << noise << "not a settings file";
    QTest::newRow("random bytes behind a good header") << record(bagHeader(3) + noise) << "damaged";
    QTest::newRow("text file") << QByteArray("txtLabel0=Temp\r\ntxtOut0=1.5\r\n")
                               << "not a settings file";
    // Offset 4 is where the magic starts, behind the record length. The copy is needed because
    // replace changes the array in place.
    QTest::newRow("wrong magic") << QByteArray(good).replace(4, 4, "SDXA") << "not a settings file";
    // Without the length in front, the magic itself stands where the length belongs and makes a
    // huge claim. The expected reason shows that the missing magic is reported ahead of that
    // claim.
    QTest::newRow("bag without record length") << bagHeader(1) + label << "not a settings file";
    QTest::newRow("wrong version") << record(bagHeader(1, 2) + label) << "version 2";
    QTest::newRow("version 0") << record(bagHeader(1, 0) + label) << "version 0";
    QTest::newRow("record length beyond the file")
        << le32(0xFFFFFFFF) + bagHeader(1) + label << "cut short";
    // The 31-byte file less 5 claims 26 bytes for a bag of 27. The text still announces one byte,
    // but the record ends just before it.
    QTest::newRow("record length one short")
        << le32(quint32(good.size() - 5)) + good.sliced(4) << "past the end";
    // A 32-bit sum would wrap here: the text starts at byte 26 of the bag, and 26 + 0xFFFFFFF0
    // comes out as 10, which looks as if it were inside the bag.
    QTest::newRow("huge text length")
        << record(bagHeader(1) + le16(9) + "txtLabel0" + '\x01' + le32(0xFFFFFFF0) + "x")
        << "past the end";
    QTest::newRow("huge name length")
        << record(bagHeader(1) + le16(0xFFFF) + "txtLabel0" + '\x01' + le32(0)) << "past the end";
    QTest::newRow("huge count") << record(bagHeader(0xFFFFFFFF) + label) << "damaged";
    // The surplus entry repeats a name, yet the reason expected is the surplus: reading stops at
    // the count, before the second entry is looked at.
    QTest::newRow("count below the entries")
        << record(bagHeader(1) + label + label) << "follows its last value";
    QTest::newRow("unknown type") << record(bagHeader(1) + le16(9) + "txtLabel0" + '\x03' + le32(1)
                                            + "x")
                                  << "unknown type (3)";
    QTest::newRow("type tag missing") << record(bagHeader(1) + le16(9) + "txtLabel0") << "ends";
    QTest::newRow("tick 7") << record(bagHeader(1) + integerEntry("cbxOut4", 7))
                            << "\"cbxOut4\" holds 7";
    QTest::newRow("tick -1") << record(bagHeader(1) + integerEntry("cbxOut0", -1)) << "holds -1";
    QTest::newRow("tick stored as text")
        << record(bagHeader(1) + textEntry("cbxOut1", "1")) << "not a tick";
    QTest::newRow("label stored as number")
        << record(bagHeader(1) + integerEntry("txtLabel5", 1)) << "not a text";
    QTest::newRow("name twice") << record(bagHeader(2) + label + textEntry("txtLabel0", "y"))
                                << "appears twice";
    // C3 opens a two-byte sequence, but 28 is not a continuation byte.
    QTest::newRow("text not UTF-8")
        << record(bagHeader(1) + textEntry("txtOut0", "\xC3\x28")) << "not UTF-8";
    // These three bytes would spell U+D800, half of a surrogate pair, which UTF-8 does not allow.
    QTest::newRow("encoded surrogate")
        << record(bagHeader(1) + textEntry("txtOut0", "\xED\xA0\x80")) << "not UTF-8";
    QTest::newRow("name not UTF-8")
        << record(bagHeader(1) + textEntry("txt\xFFOut0", "1")) << "not UTF-8";
    // An edit box holds 32767 characters; a longer text would be cut short without a word.
    QTest::newRow("label longer than a box holds")
        << record(bagHeader(1) + textEntry("txtLabel12", QByteArray(32768, 'x')))
        << "\"txtLabel12\" has 32768 characters";
    QTest::newRow("value longer than a box holds")
        << record(bagHeader(1) + textEntry("txtOut3", QByteArray(40000, '7'))) << "at most 32767";
}

void TestSettings::damagedFilesAreRefusedWithAReason()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, reason);

    const auto parsed = Parse(file);
    QVERIFY(!parsed);
    QVERIFY2(parsed.reason().contains(reason), qPrintable(parsed.reason()));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("damaged.bag"));
    QVERIFY(writeFile(path, file));
    const auto loaded = LoadSettings(path);
    QVERIFY(!loaded);
    // Loading from disk must refuse for the same reason as parsing from memory, so a check added
    // to one path alone shows up here.
    QCOMPARE(loaded.reason(), parsed.reason());
}

void TestSettings::everyCutOfAGoodFileIsRefused()
{
    PanelSettings panel = filledPanel();
    // Replaces the text of 98301 bytes from filledPanel. The loop parses once per byte of the
    // file, so its cost grows with the square of the size.
    panel.txtOut[9] = QStringLiteral("short, so that every cut is tried");
    const auto good = Serialize(panel);
    QVERIFY(good);
    // Starts at 0, the empty file, and stops one byte short of the whole, which is accepted after
    // the loop.
    for (qsizetype cut = 0; cut < good->size(); ++cut) {
        const auto parsed = Parse(QByteArrayView(*good).first(cut));
        QVERIFY2(!parsed, qPrintable(QStringLiteral("accepted a cut at byte %1").arg(cut)));
        QVERIFY(!parsed.reason().isEmpty());
    }
    QVERIFY(Parse(*good));
}

void TestSettings::saveOverALongerFileLeavesExactlyTheNewRecord()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("properties.bag"));
    QVERIFY(writeFile(path, QByteArray(500000, 'x')));

    const Status saved = SaveSettings(path, filledPanel());
    QVERIFY2(saved, qPrintable(saved.reason()));
    // A load would not notice leftover bytes, since the reader ignores whatever follows the
    // record. Only comparing the whole file shows that none of the 500000 old bytes remain.
    QCOMPARE(ReadAll(path), *Serialize(filledPanel()));
}

void TestSettings::saveWhereNoFileCanBeCreatedFails_data()
{
    QTest::addColumn<QString>("path");
    // As root a read-only folder does not stop a write, so these folders cannot take a file for
    // anyone: one is a regular file, the other a kernel file system.
    QTest::newRow("folder is a regular file") << QStringLiteral("not-a-folder/properties.bag");
    QTest::newRow("folder in /proc") << QStringLiteral("/proc/sdx-settings-test.bag");
    QTest::newRow("path is a folder") << QStringLiteral("a-folder");
}

void TestSettings::saveWhereNoFileCanBeCreatedFails()
{
    QFETCH(QString, path);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeFile(dir.filePath(QStringLiteral("not-a-folder")), "plain file"));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("a-folder")));
    // Relative rows land in the temporary folder, while the /proc row is already absolute and
    // stays unchanged.
    const QString target = QDir(dir.path()).absoluteFilePath(path);

    const Status saved = SaveSettings(target, filledPanel());
    QVERIFY(!saved);
    QVERIFY2(saved.reason().startsWith(QLatin1String("The file cannot be")),
             qPrintable(saved.reason()));
    // Asks for a regular file rather than for existence, because in the last row the target exists
    // as a folder.
    QVERIFY(!QFileInfo(target).isFile());
    QCOMPARE(ReadAll(dir.filePath(QStringLiteral("not-a-folder"))), QByteArray("plain file"));
}

void TestSettings::failedWriteLeavesWhatWasThereBefore_data()
{
    QTest::addColumn<bool>("earlierFile");
    QTest::addColumn<bool>("largePanel");
    // A small file stays in the write buffer until the commit, a large one is written at once:
    // the failure shows at different steps.
    QTest::newRow("small file over an earlier file") << true << false;
    QTest::newRow("large file over an earlier file") << true << true;
    QTest::newRow("small file where there was none") << false << false;
    QTest::newRow("large file where there was none") << false << true;
}

void TestSettings::failedWriteLeavesWhatWasThereBefore()
{
    QFETCH(bool, earlierFile);
    QFETCH(bool, largePanel);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("properties.bag"));
    PanelSettings earlier;
    earlier.txtLabel[0] = QStringLiteral("earlier");
    // The earlier file has to be saved before the limit applies, as it is itself longer than 64
    // bytes.
    if (earlierFile)
        QVERIFY(SaveSettings(path, earlier));
    const QByteArray before = ReadAll(path);
    PanelSettings panel = filledPanel();
    // Even without its longest text the panel exceeds the limit: forty entries of at least 12
    // bytes make 480.
    if (!largePanel)
        panel.txtOut[9].clear();

    // A file size limit makes the write itself fail, even for root, once the new file exists:
    // the point where a direct write would already have cut the earlier file.
    Status saved;
    {
        // On POSIX systems a write beyond the size limit raises SIGXFSZ, which by default ends the
        // process. The write returns the "File too large" error checked below only if that signal
        // is ignored, so this comes before the limit.
        IgnoreWriteSignals(); // as both programs do
        const FileSizeLimit limit(64);
        QVERIFY(limit.inForce());
        saved = SaveSettings(path, panel);
    }

    QVERIFY(!saved);
    QCOMPARE(saved.reason(), QStringLiteral("The file cannot be written: File too large."));
    QCOMPARE(QFileInfo::exists(path), earlierFile);
    QCOMPARE(ReadAll(path), before);
    // Counts hidden files too, so a temporary file left behind by the failed save is caught.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), earlierFile ? 1 : 0);
    if (earlierFile)
        QVERIFY(*LoadSettings(path) == earlier);
}

void TestSettings::loadOfWhatIsNotAReadableFileFails()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const QString &path : {dir.filePath(QStringLiteral("missing.bag")), dir.path()}) {
        const auto loaded = LoadSettings(path);
        QVERIFY2(!loaded, qPrintable(path));
        QVERIFY2(loaded.reason().startsWith(QLatin1String("The file cannot be")),
                 qPrintable(loaded.reason()));
    }
}

void TestSettings::loadRefusesWhatIsNotARegularFileAndReadsNothing_data()
{
    AddSpecialRows();
}

// Starts the load on a second thread and gives it ten seconds. The checks run on the test's own
// thread, after the result has been collected.
void TestSettings::loadRefusesWhatIsNotARegularFileAndReadsNothing()
{
    QFETCH(Special, kind);
    QFETCH(QString, what);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The pipe and the terminal hold a good file, so that a reader that opens them gets one.
    PanelSettings small;
    small.txtLabel[0] = QStringLiteral("small enough for a pipe's buffer");
    const QByteArray good = *Serialize(small);
    SpecialFile special(kind, dir.path(), good);

    // On a thread of its own, so that a load that waits for the pipe or the terminal shows as a
    // failure: the peer lets go after a while, which ends any read.
    auto loading
        = std::async(std::launch::async, [&special] { return LoadSettings(special.path()); });
    const bool waited = loading.wait_for(std::chrono::seconds(10)) == std::future_status::timeout;
    // Must come before get(), which would otherwise block for as long as the load does. The
    // timeout is checked only after get() for a similar reason: leaving the test early would wait
    // in the future's destructor, with the other side not yet released.
    if (waited)
        special.release();
    const auto loaded = loading.get();
    QVERIFY2(!waited, "the load waited for the other side");
    QVERIFY(!loaded);
    QCOMPARE(loaded.reason(),
             QStringLiteral("The file cannot be opened: not a regular file (%1).").arg(what));
    // A load that had opened the pipe and read from it would have taken bytes out, leaving fewer
    // than were put in.
    if (kind == Special::Pipe || kind == Special::LinkToPipe)
        QCOMPARE(special.unread().size(), good.size());
}

// No link to /dev/null here: a save that wrongly went through would replace it.
void TestSettings::saveRefusesToReplaceWhatIsNotARegularFile_data()
{
    AddSpecialRows({Special::Pipe, Special::LinkToPipe, Special::LinkToTerminal, Special::Socket});
}

void TestSettings::saveRefusesToReplaceWhatIsNotARegularFile()
{
    QFETCH(Special, kind);
    QFETCH(QString, what);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const SpecialFile special(kind, dir.path());
    const mode_t type = SpecialFile::typeOf(special.path());
    const bool link = QFileInfo(special.path()).isSymLink();
    // QDir::System is needed for pipes and sockets to be listed at all. Comparing the names before
    // and after also reveals a temporary file left beside the target.
    const QStringList before
        = QDir(dir.path())
              .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);

    const Status saved = SaveSettings(special.path(), filledPanel());
    QVERIFY(!saved);
    QCOMPARE(saved.reason(),
             QStringLiteral("The file cannot be written: not a regular file (%1).").arg(what));
    QCOMPARE(SpecialFile::typeOf(special.path()), type);
    QCOMPARE(QFileInfo(special.path()).isSymLink(), link);
    // Nothing may have been written into the special file either, even though the save reported
    // failure.
    QCOMPARE(special.unread(), QByteArray());
    QCOMPARE(QDir(dir.path())
                 .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
             before);
}

void TestSettings::aLinkToARegularFileIsFollowedAndKept()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("real.bag"));
    const QString link = dir.filePath(QStringLiteral("link.bag"));
    // The old content is not a valid settings file, so the save must not depend on being able to
    // read what it replaces.
    QVERIFY(writeFile(target, "earlier"));
    QVERIFY(QFile::link(target, link));

    const Status saved = SaveSettings(link, filledPanel());
    QVERIFY2(saved, qPrintable(saved.reason()));
    // Putting a new file in place of the link's own path would turn the link into a regular file
    // and leave the target with its old content.
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(QFileInfo(link).symLinkTarget(), target);
    QCOMPARE(ReadAll(target), *Serialize(filledPanel()));
    const auto loaded = LoadSettings(link);
    QVERIFY2(loaded, qPrintable(loaded.reason()));
    QVERIFY(*loaded == filledPanel());
}

void TestSettings::aHugeClaimIsRefusedBeforeTheRecordIsRead_data()
{
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("reason");
    // Sparse files: their size is real, their bytes take no room on the disk.
    constexpr qint64 kPicture = 1'100'000'000;
    // The claim is the file size less the four length bytes, so the record ends exactly at the end
    // of the file. That rules out "cut short" and leaves the size as the reason.
    QTest::newRow("a picture's size, claimed whole")
        << le32(quint32(kPicture - 4)) + bagHeader(40) << kPicture << "more than a settings file";
    // As large as the row above, but the version is expected as the reason, so it has to be judged
    // before the size.
    QTest::newRow("wrong version, claimed whole")
        << le32(quint32(kPicture - 4)) + bagHeader(40, 7) << kPicture << "version 7";
    // A record of kMaxRecordSize + 1 bytes plus its four-byte length makes a file of
    // kMaxRecordSize + 5.
    QTest::newRow("one byte over the largest record")
        << le32(quint32(kMaxRecordSize + 1)) + bagHeader(40) << qint64(kMaxRecordSize + 5)
        << "more than a settings file";
    QTest::newRow("all the four bytes can claim")
        << le32(0xFFFFFFFF) + bagHeader(40) << qint64(0xFFFFFFFF) + 4
        << "more than a settings file";
}

void TestSettings::aHugeClaimIsRefusedBeforeTheRecordIsRead()
{
    QFETCH(QByteArray, start);
    QFETCH(qint64, size);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("huge.bag"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(start), start.size());
    // Only the 14 bytes of length and bag header are written. Growing the file supplies the rest
    // as zeros.
    QVERIFY(file.resize(size));
    file.close();

    const auto loaded = LoadSettings(path);
    QVERIFY(!loaded);
    QVERIFY2(loaded.reason().contains(reason), qPrintable(loaded.reason()));
}

// Every text as long as a box holds, in characters that take three bytes each in UTF-8: the
// largest file the writer makes, and the reader takes it.
void TestSettings::theFullestPanelTheBoxesHoldIsSavedAndLoaded()
{
    PanelSettings panel;
    // The character is a single UTF-16 unit, so the string's length is exactly the limit. Thirty
    // such texts are 30 * 32767 * 3 = 2949030 bytes, and names, lengths, ticks and the header add
    // 600 to the bag.
    const QString full(PanelSettings::kMaxTextLength, QChar(0x20AC));
    panel.txtLabel.fill(full);
    panel.txtOut.fill(full);
    panel.cbxOut.fill(true);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("full.bag"));
    const Status saved = SaveSettings(path, panel);
    QVERIFY2(saved, qPrintable(saved.reason()));
    QVERIFY(QFileInfo(path).size() <= kRecordLengthSize + kMaxRecordSize);
    const auto loaded = LoadSettings(path);
    QVERIFY2(loaded, qPrintable(loaded.reason()));
    QVERIFY(*loaded == panel);

    // One character more in a single box makes the whole save fail, and the message names that
    // box.
    panel.txtOut[6] += QLatin1Char('x');
    const Status tooLong = SaveSettings(path, panel);
    QVERIFY(!tooLong);
    QVERIFY2(tooLong.reason().contains(QLatin1String("\"txtOut6\" has 32768 characters")),
             qPrintable(tooLong.reason()));
    // The refused save must leave the full file in place. It is compared with the earlier load
    // because panel has been changed since.
    QVERIFY(*LoadSettings(path) == *loaded);
}

// The guiless main creates a QCoreApplication, so the tests run without a display. The moc output
// is included below because a class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
