// The settings files' INI text, written and read by the program itself (core/IniText.h): what it
// writes is what QSettings writes for the same values, byte for byte, and what it reads from any
// file is what QSettings reads from it, format errors included.
#include "core/IniText.h"

#include <QtTest>

using namespace orvanta;

namespace initext_test
{

// The values, one for each kind of thing an INI value can hold: tagged Qt types, lists, control
// characters, text that already looks like a tag, keys in several groups or none. Both tests'
// helpers compare against QSettings, so adding a value here needs no expected text.
QVariantMap sampleValues()
{
    // The map sorts by key whatever the order of these lines. In a/control the literals are split
    // because a hex escape takes every hex digit after it: written in one piece, \x01 followed by
    // 1 would be read as \x011. a/nul gives its length 3, since without it the text would end at
    // the NUL.
    return {
        { "General/inSection", QStringLiteral("a section called General") },
        { "a/ascii", QStringLiteral("plain") },
        { "a/blanks", QStringLiteral("  leading and trailing  ") },
        { "a/bool", false },
        { "a/byteArray", QByteArray("\x00\x01\x7f\x80\xff 0a", 10) },
        { "a/chinese", QStringLiteral("你好，世界；等号=逗号,分号;") },
        { "a/control", QStringLiteral("tab\there\nline\rcr\aa\bb\fc\vd\x01" "1\x1f" "f") },
        { "a/dateTime", QDateTime(QDate(2026, 3, 5), QTime(14, 7, 31), Qt::UTC) },
        { "a/double", 0.1 },
        { "a/emptyList", QStringList() },
        { "a/emptyString", QString() },
        { "a/int", -7 },
        { "a/longLong", qint64(1) << 50 },
        { "a/nul", QString::fromUtf16(u"a\0b", 3) },
        { "a/oneItemList", QStringList { QStringLiteral("one") } },
        { "a/point", QPoint(-1, 2) },
        { "a/quotes", QStringLiteral("say \"hi\" \\ back") },
        { "a/rect", QRect(1, 2, 3, 4) },
        { "a/size", QSize(5, 6) },
        { "a/stringList", QStringList { QStringLiteral("x"), QStringLiteral(" y "), QStringLiteral("z,w"), QStringLiteral("@t") } },
        { "a/tagged", QStringLiteral("@String(not a tag)") },
        { "a/variantList", QVariantList { 1, QStringLiteral("two") } },
        { "a/variantMap", QVariantMap { { QStringLiteral("k"), 3 } } },
        { "b/nested/deeper/key", QStringLiteral("deep") },
        { "keys with spaces/and%percent", QStringLiteral("escaped keys") },
        { "top", QStringLiteral("no group") },
        { QStringLiteral("中文组/键"), QStringLiteral("unicode keys") },
    };
}

// Reads a file the way any Qt program would, as the reference for parseIniText. Each value passes
// through value(), so tags such as @Size(5 6) come back as typed variants and not as text.
QVariantMap readWithQSettings(const QString& path, QSettings::Status* status = nullptr)
{
    QSettings settings(path, QSettings::IniFormat);
    QVariantMap values;
    // These are full paths with their groups, such as b/nested/deeper/key, the same form the keys
    // of our own map take.
    const QStringList keys = settings.allKeys();
    for (const QString& key : keys)
        values.insert(key, settings.value(key));
    // Taken after the keys and values were read, so that an error met while reading them is in the
    // status too.
    if (status)
        *status = settings.status();
    return values;
}

// A file that can't be opened gives empty bytes, which then differ from the text we wrote and fail
// the comparison.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Compares keys first, then each value with its type. A failed check here returns only from this
// helper, not from the test that called it, so call it as the last step of a test.
void compareMaps(const QVariantMap& ours, const QVariantMap& theirs)
{
    QCOMPARE(ours.keys(), theirs.keys());
    for (auto it = theirs.cbegin(); it != theirs.cend(); ++it) {
        // The key lists are equal by now, so an invalid variant here is a value we read as
        // invalid, not a key we lack.
        const QVariant mine = ours.value(it.key());
        // The type is compared as well because QVariant's == finds an int 1 and a qint64 1 equal.
        // All five texts go into one arg() call, so a %1 inside a value isn't taken for a place
        // marker.
        QVERIFY2(mine == it.value() && mine.typeId() == it.value().typeId(),
            qPrintable(QStringLiteral("%1: %2 (%3) against QSettings' %4 (%5)")
                           .arg(it.key(), mine.toString(), QString::fromLatin1(mine.typeName()), it.value().toString(),
                               QString::fromLatin1(it.value().typeName()))));
    }
}

} // namespace initext_test

using namespace initext_test;

// Uses QSettings itself as the expected result in both directions, so a Qt whose INI format
// differs would show up here as failures.
class TestIniText : public QObject
{
    Q_OBJECT
private slots:
    void writesWhatQSettingsWrites();
    // QTest calls this first and then runs the test of the same name once for each row.
    void readsWhatQSettingsReads_data();
    void readsWhatQSettingsReads();
};

// Keys set in map order into a new file: QSettings' own file and ours are the same bytes.
void TestIniText::writesWhatQSettingsWrites()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("qsettings.ini");
    const QVariantMap values = sampleValues();
    {
        // The block matters: QSettings writes its changes out when it is destroyed, so the file is
        // complete only after the brace.
        QSettings settings(path, QSettings::IniFormat);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            settings.setValue(it.key(), it.value());
    }
    const QByteArray theirs = fileBytes(path);
    // Built from the same sorted map that was fed to QSettings key by key, so the sections and
    // keys have the same order to be written in.
    const QByteArray ours = iniTextFor(values);
    QCOMPARE(ours, theirs);

    // And both read it back alike (QSettings from a copy: for the file it wrote, it answers from
    // what it holds in memory).
    const QString copy = dir.filePath("copy.ini");
    QVERIFY(QFile::copy(path, copy));
    QVariantMap read;
    // Reads back our own text, not the file, so this also shows that writer and parser agree with
    // each other.
    QVERIFY(parseIniText(ours, &read));
    compareMaps(read, readWithQSettings(copy));
}

// Rows hold raw file text and no expected values: those come from QSettings when the row runs. A
// new odd case therefore needs only its bytes.
void TestIniText::readsWhatQSettingsReads_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("comments, CR LF and a repeated key")
        << QByteArray("; my settings\r\n[library]\r\naiTagBackfillV1=true\r\n\r\n; theme\r\n[ui]\r\n"
                      "themeMode=light\r\nthemeMode=dark\r\nscale=2\r\nname=\"a b\"\r\n");
    // The key has a blank inside it as well as around it, and the second line uses tabs, so
    // trimming and keeping are both tested.
    QTest::newRow("blanks around keys and values") << QByteArray("[ui]\n  theme Mode  =   dark   \n\tx\t=\t1\t\n");
    // The semicolon stands once after plain text and once inside quotes, where it belongs to the
    // value.
    QTest::newRow("a comment after a value") << QByteArray("[ui]\ntheme=dark ; the dark one\nquoted=\"a;b\" ; c\n");
    QTest::newRow("lists, quoted and not") << QByteArray("[a]\nl=1, 2 ,3\nq=\"a, b\", \" c \"\nend=x,\n");
    QTest::newRow("escapes") << QByteArray("[a]\ne=\\x41\\x4g\\101\\q\\n\\t\\\\\\\"\n");
    // The file holds one backslash directly before a real line feed, then a second line starting
    // with blanks.
    QTest::newRow("a line continued") << QByteArray("[a]\nlong=first \\\n  second\n");
    QTest::newRow("a byte order mark, as Qt 6.4 reads it") << QByteArray("\xEF\xBB\xBF[a]\nk=v\n");
    // In QSettings' format [General] holds the keys that have no group, while a group really named
    // General is written [%General]. Here x and y must therefore not end up side by side.
    QTest::newRow("keys before any section, %General") << QByteArray("k=v\n[%General]\nx=1\n[General]\ny=2\n");
    // %20 is an escaped blank and %U4E2D an escaped 中, a backslash in a key stands for the group
    // separator, and %zz is no valid escape at all.
    QTest::newRow("escaped keys and sections") << QByteArray("[a%20b]\nc\\d=1\n%U4E2D=2\n%zz=3\n");
    // @@ is how a string starting with @ is stored, and @Size(1) lacks its second number.
    QTest::newRow("tags") << QByteArray("[t]\ni=@Invalid()\ns=@Size(1 2)\nr=@Rect(1 2 3 4)\np=@Point(5 6)\nb=@ByteArray(x)\n"
                                        "a=@@at\nbad=@Size(1)\n");
    QTest::newRow("a header without ]") << QByteArray("[library\naiTagBackfillV1=false\n");
    QTest::newRow("a line without =") << QByteArray("[storage]\noutputDir=/x\nno equals sign here\n");
    QTest::newRow("an empty file") << QByteArray();
}

// Whatever the file holds, ours reads it as QSettings does, and refuses what QSettings refuses.
void TestIniText::readsWhatQSettingsReads()
{
    QFETCH(QByteArray, text);
    QTemporaryDir dir;
    const QString path = dir.filePath("written.ini");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The size is checked so that a short write can't make both readers agree on a cut text.
        // The block then closes the file before QSettings opens it.
        QCOMPARE(file.write(text), text.size());
    }
    QSettings::Status status = QSettings::NoError;
    const QVariantMap theirs = readWithQSettings(path, &status);
    QVariantMap ours;
    const bool parsed = parseIniText(text, &ours);
    // Only a format error counts as refusal, so the parser's false has one meaning: the text isn't
    // valid INI.
    QCOMPARE(parsed, status != QSettings::FormatError);
    // For refused text, what is left in ours isn't compared and callers shouldn't rely on it.
    if (parsed)
        compareMaps(ours, theirs);
}

QTEST_GUILESS_MAIN(TestIniText)
#include "tst_ini_text.moc"
