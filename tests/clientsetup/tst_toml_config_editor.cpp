// The TOML configuration editor: our table written, repaired and removed while every other byte
// stays, including multi-line strings with blank lines and files with mixed line endings.

#include "clientsetup/ConfigEditors.h"

#include <QtTest>

using namespace orvanta::mcp::clientconfig;

namespace
{

// Checks upsertTomlEntry, removeTomlEntry, tomlEntry and tomlSnippet by comparing whole texts, so
// a stray space or line ending fails a row. The table-driven tests take an input from a _data slot
// and compare the returned text, flags or error with the row's columns. The round-trip test chains
// the calls, installing an entry, reading it back and removing it, while entry() covers reading,
// escaping and the snippet. The two constants are shared by the upsert rows; kTable has no final
// line break, so rows that expect one append it.
const QString kTable = "[mcp_servers.orvanta]\ncommand = \"/opt/o/orvanta-mcp\"\nargs = []";
// The header and command inside the triple quotes are string content, not a table. A scan that
// ignored string state would take them for an existing entry and edit the user's text.
const QString kMultiLine = "[notes]\ntext = \"\"\"\nfirst\n\n\n[mcp_servers.orvanta]\ncommand = \"fake\"\n\"\"\"\n";

} // namespace

// Qt Test runs the private slots as tests and pairs a slot with the one of the same name plus
// _data, which fills its rows first. Renaming one of a pair means renaming the other.
class TestTomlConfigEditor : public QObject
{
    Q_OBJECT
private slots:
    void upsert_data();
    void upsert();
    void refusals_data();
    void refusals();
    void remove_data();
    void remove();
    void installThenRemoveGivesBackTheText_data();
    void installThenRemoveGivesBackTheText();
    void entry();
};

void TestTomlConfigEditor::upsert_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    // Whether the entry's table was there before the edit, which is separate from whether the text
    // changed: the already correct row has existed true and changed false.
    QTest::addColumn<bool>("existed");
    QTest::newRow("empty") << "" << kTable << false;
    QTest::newRow("settings, final lf") << "model = \"o3\"\n" << "model = \"o3\"\n\n" + kTable + "\n" << false;
    // Three blank lines at the end become the single one that separates the new table, so an
    // insertion does not preserve trailing blank lines.
    QTest::newRow("trailing blank lines shrink") << "model = 1\n\n\n\n" << "model = 1\n\n" + kTable + "\n" << false;
    QTest::newRow("crlf") << "a = 1\r\n" << "a = 1\r\n\r\n[mcp_servers.orvanta]\r\ncommand = \"/opt/o/orvanta-mcp\"\r\nargs = []\r\n"
                          << false;
    // The indent before command and the spaces after it differ from what a fresh table would have,
    // yet the values match, so nothing may be rewritten.
    QTest::newRow("already correct, kept byte for byte")
        << "x = 1\r\n\r\n[mcp_servers.orvanta]\r\n  command = \"/opt/o/orvanta-mcp\"  \r\nargs = []\r\n"
        << "x = 1\r\n\r\n[mcp_servers.orvanta]\r\n  command = \"/opt/o/orvanta-mcp\"  \r\nargs = []\r\n" << true;
    // The command is replaced with its two-space indent kept, the three-line args array collapses
    // to one line, and url goes. The timeout and the env sub-table are user settings that must
    // survive.
    QTest::newRow("repair: command, multi-line args, url")
        << "[mcp_servers.orvanta]\n  command = \"/old\"\n  args = [\n    \"-v\",\n  ]\n  url = \"https://x\"\n  startup_timeout_sec = 5\n"
           "\n[mcp_servers.orvanta.env]\nA = \"1\"\n"
        << "[mcp_servers.orvanta]\n  command = \"/opt/o/orvanta-mcp\"\n  args = []\n  startup_timeout_sec = 5\n"
           "\n[mcp_servers.orvanta.env]\nA = \"1\"\n"
        << true;
    // The HTTP settings go in both forms, as keys of the table and as the env_http_headers
    // sub-table. [other] must still follow after one blank line.
    QTest::newRow("repaired remote entry keeps no http key")
        << "[mcp_servers.orvanta]\nurl = \"https://x\"\nbearer_token_env_var = \"T\"\nbearer_token = \"s\"\n"
           "http_headers = { \"X\" = \"1\" }\n\n[mcp_servers.orvanta.env_http_headers]\nY = \"Z\"\n\n[other]\nk = 1\n"
        << "[mcp_servers.orvanta]\ncommand = \"/opt/o/orvanta-mcp\"\nargs = []\n\n[other]\nk = 1\n" << true;
    QTest::newRow("header only") << "[mcp_servers.orvanta]\n\n[b]\n"
                                 << "[mcp_servers.orvanta]\ncommand = \"/opt/o/orvanta-mcp\"\nargs = []\n\n[b]\n" << true;
    // The value already equals the wanted path, but the triple-quoted form is still rewritten as
    // an ordinary string, so this counts as a change.
    QTest::newRow("triple-quoted command is replaced")
        << "[mcp_servers.orvanta]\ncommand = \"\"\"/opt/o/orvanta-mcp\"\"\"\nargs = []\n" << kTable + "\n" << true;
    QTest::newRow("lookalikes inside a multi-line string")
        << kMultiLine << kMultiLine + "\n" + kTable + "\n" << false;
    QTest::newRow("mixed endings: one crlf among lf lines")
        << "a = 1\nb = 2\r\n[mcp_servers.orvanta]\ncommand = \"/old\"\nargs = []\n"
        << "a = 1\nb = 2\r\n[mcp_servers.orvanta]\ncommand = \"/opt/o/orvanta-mcp\"\nargs = []\n" << true;
    // With one CRLF and one LF the tie goes to LF for the added lines, while the existing CRLF
    // stays.
    QTest::newRow("mixed endings: new table takes lf")
        << "a = 1\r\nb = 2\n" << "a = 1\r\nb = 2\n\n" + kTable + "\n" << false;
    // Only an inline form of the entry being edited is refused; the same form for a neighbour does
    // not block the insertion.
    QTest::newRow("inline table of another server")
        << "mcp_servers.other = { command = \"x\" }\n"
        << "mcp_servers.other = { command = \"x\" }\n\n" + kTable + "\n" << false;
}

void TestTomlConfigEditor::upsert()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QFETCH(bool, existed);
    const EditResult r = upsertTomlEntry(input, "orvanta", "/opt/o/orvanta-mcp");
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.text, expected);
    QCOMPARE(r.changed, expected != input);
    QCOMPARE(r.existed, existed);
    if (!r.changed)
        QVERIFY(r.text.isSharedWith(input) || r.text == input);
}

void TestTomlConfigEditor::refusals_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("problem");
    QTest::newRow("inline table under mcp_servers")
        << "[mcp_servers]\norvanta = { command = \"z\" }\n" << "mcp_servers.orvanta 用了内联表或点号键写法";
    QTest::newRow("dotted key at the top") << "mcp_servers.orvanta.command = \"z\"\n"
                                           << "mcp_servers.orvanta 用了内联表或点号键写法";
    // TOML allows spaces around the dot and quotes around a key part, so this names the same key
    // as mcp_servers.orvanta and must be recognised by meaning, not by spelling.
    QTest::newRow("spaced dotted key") << "mcp_servers . \"orvanta\" = {}\n" << "mcp_servers.orvanta 用了内联表或点号键写法";
    QTest::newRow("array of tables") << "[[mcp_servers]]\nname = \"a\"\n" << "mcp_servers 被写成了数组表 [[…]]";
    QTest::newRow("top-level value") << "mcp_servers = 1\n" << "顶层的 mcp_servers 不是表（写成了 mcp_servers = …）";
}

void TestTomlConfigEditor::refusals()
{
    QFETCH(QString, input);
    QFETCH(QString, problem);
    // The rows hold only the first part of the message; this shared ending is appended, so a
    // change of wording has to be made here too.
    const QString message = problem
        + "。Orvanta 只改写 [mcp_servers.<名字>] 这种表写法，为免出现重复定义，未改动 —— 请改成表写法或删掉该条后再试";
    const EditResult up = upsertTomlEntry(input, "orvanta", "/c");
    QVERIFY(!up.ok);
    QCOMPARE(up.error, message);
    QVERIFY(up.text.isEmpty());
    // Removing and reading refuse with the same message as writing, so a form that cannot be
    // edited is not reported as a missing entry.
    QCOMPARE(removeTomlEntry(input, "orvanta").error, message);
    QCOMPARE(tomlEntry(input, "orvanta").error, message);
}

void TestTomlConfigEditor::remove_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    // The env sub-table goes with its parent, but the comment above [b] belongs to what follows
    // and marks where the removal stops.
    QTest::newRow("with sub-table, comment above next table survives")
        << "a = 1\n\n[mcp_servers.orvanta]\ncommand = \"x\"\n\n[mcp_servers.orvanta.env]\nK = \"v\"\n\n# next\n[b]\nc = 2\n"
        << "a = 1\n\n# next\n[b]\nc = 2\n";
    // With nothing before the entry, the blank lines after it go too, so the text starts directly
    // at [b].
    QTest::newRow("first in file") << "[mcp_servers.orvanta]\ncommand = \"x\"\n\n\n[b]\nc = 2\n" << "[b]\nc = 2\n";
    QTest::newRow("multi-line string with blank lines untouched")
        << "[s]\nt = \"\"\"\nA\n\n\nB\n\"\"\"\n\n[mcp_servers.orvanta]\ncommand = \"x\"\n"
        << "[s]\nt = \"\"\"\nA\n\n\nB\n\"\"\"\n";
    QTest::newRow("double blank lines elsewhere stay")
        << "a = 1\n\n\nb = 2\n\n[mcp_servers.orvanta]\ncommand = \"x\"\n\n[c]\n"
        << "a = 1\n\n\nb = 2\n\n[c]\n";
    QTest::newRow("absent") << "a = 1\n" << "a = 1\n";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("crlf") << "a = 1\r\n\r\n[mcp_servers.orvanta]\r\ncommand = \"x\"\r\n" << "a = 1\r\n";
    // Left behind, the array table alone makes an entry without a command.
    QTest::newRow("array table below the entry")
        << "[mcp_servers.orvanta]\ncommand = \"x\"\n\n[[mcp_servers.orvanta.tools]]\nname = \"t\"\n\n"
           "[[mcp_servers.orvanta.tools]]\nname = \"u\"\n\n[mcp_servers.other]\ncommand = \"o\"\n"
           "[[mcp_servers.other.tools]]\nname = \"v\"\n"
        << "[mcp_servers.other]\ncommand = \"o\"\n[[mcp_servers.other.tools]]\nname = \"v\"\n";
}

void TestTomlConfigEditor::remove()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    const EditResult r = removeTomlEntry(input, "orvanta");
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.text, expected);
    QCOMPARE(r.changed, expected != input);
    // The substring test works because no remove row has the header inside a string or comment. A
    // row with such a lookalike would need its own existed column.
    QCOMPARE(r.existed, input.contains("[mcp_servers.orvanta]"));
}

void TestTomlConfigEditor::installThenRemoveGivesBackTheText_data()
{
    QTest::addColumn<QString>("original");
    QTest::newRow("empty") << "";
    // The inserted table must not gain a final line break here, or removal could not tell that the
    // original had none.
    QTest::newRow("no final line feed") << "a = 1";
    QTest::newRow("lf") << "[mcp_servers.other]\ncommand = \"o\"\n";
    QTest::newRow("crlf") << "# c\r\nmodel = \"x\"\r\n";
    QTest::newRow("multi-line string at the end") << "t = \"\"\"\nA\n\n\nB\n\"\"\"\n";
    QTest::newRow("mixed endings") << "a = 1\r\nb = \"\"\"\r\n\n\nx\"\"\"\n";
}

void TestTomlConfigEditor::installThenRemoveGivesBackTheText()
{
    QFETCH(QString, original);
    const EditResult installed = upsertTomlEntry(original, "orvanta", "/o/orvanta-mcp");
    QVERIFY2(installed.ok, qPrintable(installed.error));
    QCOMPARE(tomlEntry(installed.text, "orvanta").command, QString("/o/orvanta-mcp"));
    const EditResult removed = removeTomlEntry(installed.text, "orvanta");
    QVERIFY(removed.ok);
    QCOMPARE(removed.text, original);
}

void TestTomlConfigEditor::entry()
{
    EntryInfo info = tomlEntry("", "orvanta");
    QVERIFY(info.ok && !info.present);
    info = tomlEntry("[mcp_servers.orvanta]\ncommand = '/lit\\eral' # c\n", "orvanta");
    QVERIFY(info.present);
    QCOMPARE(info.command, QString("/lit\\eral"));
    info = tomlEntry("[mcp_servers.orvanta]\ncommand = \"a\\\\b\\\"c\\td\" # c\n", "orvanta");
    QCOMPARE(info.command, QString("a\\b\"c\td"));
    // A table without a command is present with an empty command, so callers must check present
    // rather than infer absence from the empty string.
    info = tomlEntry("[mcp_servers.orvanta]\nargs = []\n", "orvanta");
    QVERIFY(info.present && info.command.isEmpty());

    // A name that is not a bare key is quoted, and read back.
    const EditResult dotted = upsertTomlEntry("", "my.server", "C:\\x\\\"q\"");
    QVERIFY(dotted.ok);
    // Backslashes and quotes in the path each gain a backslash: C:\x\"q" is written as
    // C:\\x\\\"q\". Unquoted, my.server would mean a table server nested in my.
    QCOMPARE(dotted.text, QString("[mcp_servers.\"my.server\"]\ncommand = \"C:\\\\x\\\\\\\"q\\\"\"\nargs = []"));
    QCOMPARE(tomlSnippet("orvanta", "/c"), QString("[mcp_servers.orvanta]\ncommand = \"/c\"\nargs = []\n"));

    // Two tables of the same name are never the result of an edit.
    const QString twice = "[mcp_servers.orvanta]\ncommand = \"/a\"\n[mcp_servers.orvanta]\ncommand = \"/b\"\n";
    // This error comes from the check on the edited text, not from the refusals above, since both
    // tables use the supported header form.
    QCOMPARE(upsertTomlEntry(twice, "orvanta", "/c").error, QString("修改后的内容校验未通过，未改动"));
}

// The guiless main creates a QCoreApplication, so the tests need no display. The moc include below
// is required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestTomlConfigEditor)
#include "tst_toml_config_editor.moc"
