// The Style page over a real styles folder (the store's own files) under Xvfb: bootstrap, rows,
// marks and actions, the trash, names as text, the capability switch through a settings backend,
// a refresh over 100 styles and one over a 30 MiB profile measured by the GUI heartbeat, and
// refreshes answering out of order.

#include "ui/settings/StyleSettingsPage.h"

#include "SettingsTestKit.h"
#include "style/StyleStore.h"
#include "support/GuiHeartbeat.h"
#include "support/TimeBound.h"
#include "support/XvfbTestMain.h"
#include "ui/kit/PillToggle.h"
#include "ui/kit/UiStyle.h"
#include "ui/settings/McpSettingsBackend.h"
#include "ui/settings/StyleRowTable.h"

#include <QComboBox>
#include <QHeaderView>
#include <QPointer>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

using namespace orvanta;
using namespace orvanta::test;
using services::style::StyleStore;

namespace {

// Only the switches matter to the page; the rest answers neutrally.
class SwitchBackend : public McpSettingsBackend {
public:
    // The tests write to this directly and then emit changed() themselves to play a change made
    // elsewhere. The setters below update it first and emit afterwards, so a listener that reads
    // capabilities() on the signal finds the new state.
    McpCapsState caps;
    // Calls to setCapability() in order. A test that expects no write-back checks that this stays
    // empty, which is why setMaster() and direct edits of caps leave no entry here.
    QList<std::pair<McpCap, bool>> sets;

    McpCapsState capabilities() const override { return caps; }
    void setMaster(bool on) override
    {
        caps.enabled = on;
        emit changed();
    }
    void setCapability(McpCap cap, bool on) override
    {
        // Recorded for any capability, while only Style changes caps, so a call for the wrong
        // switch would still show up in the list.
        sets.append({ cap, on });
        if (cap == McpCap::Style)
            caps.allowStyle = on;
        emit changed();
    }
    QList<McpClientRow> clients() const override { return {}; }
    bool disconnectClient(quint64) override { return false; }
    QList<McpAuditRow> recentAudit(int) const override { return {}; }
    bool emergencyLatched() const override { return false; }
    QString emergencySource() const override { return {}; }
    void resumeEmergency() override {}
    QString sidecarPath() const override { return {}; }
    QString serverName() const override { return {}; }
    bool serverRunning() const override { return true; }
    int toolCount() const override { return 0; }
};

// Writes through the store and not through the page: the two share nothing but the folder, so a
// page shows the style when it next reads that folder. The row key is instructor and id joined by
// a slash, as in "qingshanke/calm". A failed QVERIFY2 marks the test as failed but returns from
// this helper alone, so the calling test goes on.
void saveStyle(StyleStore& store, const QString& instructor, const QString& id, const QString& name, const QString& status)
{
    bool created = false;
    QString error;
    const QJsonObject profile { { "meta", QJsonObject { { "id", id }, { "name", name }, { "instructor", instructor } } } };
    QVERIFY2(store.saveStyle(profile, status, "tester", &created, &error), qPrintable(error));
}

// Finds a button of one row by its object name. The action widgets sit in column 6 of the style
// table and in column 3 of the trash table, so 6 is tried first and 3 is the fallback. A null
// result means that the row has no such button, which is how a test can also ask whether an action
// is offered.
QPushButton* rowButton(StyleRowTable* table, const QString& key, const char* name)
{
    const int row = table->rowOf(key);
    QWidget* strip = table->widgetAt(row, 6);
    if (!strip)
        strip = table->widgetAt(row, 3);
    if (!strip)
        return nullptr;
    // A row with a single action may hold the button itself instead of a strip around it, and
    // findChild() does not look at the object it is called on, so the widget's own name is
    // compared first.
    if (strip->objectName() == QLatin1String(name))
        return qobject_cast<QPushButton*>(strip);
    return strip->findChild<QPushButton*>(QLatin1String(name));
}

} // namespace

// Each test builds its own page on a folder of its own. Where a store is used as well, it works on
// the same root() as the page, prepares the folder before the page reads it, or changes it behind
// the page's back.
class TestSettingsStyle : public QObject {
    Q_OBJECT
private slots:
    void init();
    void rowTableKeysCellsAndClearing();
    void emptyRootDisablesEverything();
    void freshFolderBootstrapsAndListsTheBuiltIn();
    void draftDefaultTrashAndRestore();
    void namesFromProfilesAreText();
    void switchFollowsTheBackend();
    void refreshOverAHundredStylesKeepsTheGuiResponsive();
    void aHugeProfileIsReadOffTheGuiThread();
    void aLateAnswerDoesNotOverwriteANewerOne();

private:
    // Replaced in init(), which deletes the previous test's folder together with its contents. The
    // pages and stores are locals of the tests, so they are gone by then.
    std::unique_ptr<QTemporaryDir> m_dir;
    // A subfolder that init() does not create. The first store or page that works on it has to
    // make it, which is what the bootstrap test depends on.
    QString root() const { return m_dir->filePath(QStringLiteral("styles")); }
};

void TestSettingsStyle::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestSettingsStyle::rowTableKeysCellsAndClearing()
{
    StyleRowTable table({ "A", "B", "C" }, QStringLiteral("t"));
    // An empty table answers lookups outside its rows with an empty string or -1, so callers may
    // pass on the result of a failed rowOf() without a check of their own.
    QCOMPARE(table.key(0), QString());
    QCOMPARE(table.text(0, 0), QString());
    QCOMPARE(table.rowOf(QStringLiteral("x")), -1);
    table.addRow(QStringLiteral("k/1"), { "a", "b", "c", "dropped" });
    // The trailing widget takes the column after the last given cell: with the one cell "only" it
    // lands in column 1, and in the next row, with "x" and "y", the button lands in column 2. The
    // key is repeated on purpose, to pin down which row rowOf() finds.
    table.addRow(QStringLiteral("k/1"), { "only" }, makeMuted(QStringLiteral("trailing"), nullptr));
    auto* button = new QPushButton(QStringLiteral("b"));
    table.addRow(QStringLiteral("k/2"), { "x", "y" }, button);
    QCOMPARE(table.rowOf(QStringLiteral("k/1")), 0); // the first of two
    // Keys are compared with their case, so "K/1" does not find "k/1".
    QCOMPARE(table.rowOf(QStringLiteral("K/1")), -1);
    QCOMPARE(table.text(0, 2), QStringLiteral("c"));
    QCOMPARE(table.text(0, 3), QString()); // the cell beyond the columns was dropped
    QCOMPARE(table.text(1, 1), QStringLiteral("trailing"));
    QCOMPARE(table.text(2, 2), QString()); // a button strip is no label
    QCOMPARE(table.widgetAt(0, 0)->toolTip(), QStringLiteral("k/1"));
    QCOMPARE(qobject_cast<QLabel*>(table.widgetAt(0, 0))->textFormat(), Qt::PlainText);

    // Cleared widgets are hidden at once and gone on a later turn; the next row is row 0 again.
    QPointer<QPushButton> guard(button);
    table.clearRows();
    // The guard is tested first so that the button is not touched if it is already deleted. Right
    // after clearRows() it must still exist, hidden: deletion comes later, when the event loop
    // runs, as it does inside the QTRY_VERIFY below.
    QVERIFY(guard && button->isHidden());
    table.addRow(QStringLiteral("new"), { "n" });
    QCOMPARE(table.key(0), QStringLiteral("new"));
    // Widgets that wait for their deletion are not counted as rows. The three header labels,
    // counted at the end, survive the clearing.
    QCOMPARE(table.rowCount(), 1);
    QTRY_VERIFY(!guard);
    QCOMPARE(table.findChildren<QLabel*>(QStringLiteral("styleRowTableHeader")).size(), 3);
}

void TestSettingsStyle::emptyRootDisablesEverything()
{
    // No styles root and no backend are set here. The page must then show its empty state straight
    // from construction, with nothing to wait for.
    StyleSettingsPage page;
    QVERIFY(!child<QLabel>(&page, "styleUnavailableNote")->isHidden());
    QCOMPARE(child<QLabel>(&page, "styleCurrentLabel")->text(), QString());
    QCOMPARE(child<QTableWidget>(&page, "styleInstructorTable")->rowCount(), 0);
    // The filter keeps one entry even when there is no instructor to list.
    QCOMPARE(child<QComboBox>(&page, "styleInstructorFilter")->count(), 1);
    QVERIFY(!child<QLabel>(&page, "styleEmptyLabel")->isHidden());
    QVERIFY(!child<QLabel>(&page, "styleTrashEmpty")->isHidden());
    QCOMPARE(page.navSubtitle(), QStringLiteral("不可用"));
    // Without a root the actions refuse at once by returning false, and they leave no note. This
    // differs from an action that starts and fails later, which returns true and reports through
    // the note.
    QVERIFY(!page.setDefault(QStringLiteral("builtin/neutral")));
    QVERIFY(!page.clearGlobalDefault());
    QVERIFY(!page.trash(QStringLiteral("a/b")));
    QVERIFY(!page.restore(QStringLiteral("a/b")));
    QCOMPARE(page.noteText(), QString());
    auto* toggle = child<PillToggle>(&page, "styleAllowManageToggle");
    QVERIFY(!toggle->isEnabled());
    QCOMPARE(toggle->toolTip(), QStringLiteral("MCP 服务没有启动"));
}

void TestSettingsStyle::freshFolderBootstrapsAndListsTheBuiltIn()
{
    StyleSettingsPage page;
    // The spy is created before the root is set, so that the announcement of the first read cannot
    // be missed.
    QSignalSpy subtitle(&page, &StyleSettingsPage::subtitleChanged);
    page.setStylesRoot(root());
    QTRY_COMPARE(subtitle.count(), 1);
    // subtitleChanged can come before the rows are complete, because they are built over several
    // turns. Nothing runs between the rowsPending() check and the creation of the spy, since both
    // happen in one turn of the GUI thread, so rowsBuilt cannot slip through in between.
    QVERIFY(!page.rowsPending() || QSignalSpy(&page, &StyleSettingsPage::rowsBuilt).wait(30000));
    QVERIFY(child<QLabel>(&page, "styleUnavailableNote")->isHidden());
    auto* instructors = child<QTableWidget>(&page, "styleInstructorTable");
    QCOMPARE(instructors->rowCount(), 2);
    QStringList shown;
    for (int i = 0; i < 2; ++i)
        shown << instructors->item(i, 1)->text() + QLatin1Char('=') + instructors->item(i, 0)->text();
    // The order of the instructor rows is not part of what is tested, so the "id=name" strings are
    // sorted before the comparison.
    shown.sort();
    QCOMPARE(shown, QStringList({ "builtin=内置", "qingshanke=青山客（全局默认讲师）" }));
    // Each header starts where its cells' text starts (the first inked column in the header and
    // in the first row of the name column), under the application's sheet.
    qApp->setStyleSheet(UiStyle::globalStyleSheet());
    page.resize(960, 800);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QCoreApplication::processEvents();
    // The table is rendered into an image so that the position of the text can be measured in
    // pixels. The white fill gives defined values to pixels that the render leaves alone.
    QImage shot(instructors->size(), QImage::Format_RGB32);
    shot.fill(Qt::white);
    instructors->render(&shot);
    const int headerHeight = instructors->horizontalHeader()->height();
    const int columnWidth = instructors->columnWidth(0);
    // Returns the first column, from the left, with a pixel that differs from the background by
    // more than 60 of 255 grey levels, or -1 if there is none. The background is sampled near the
    // right end of the band, two pixels in from the column's edge and one below the top, so header
    // and cells are each measured against their own colour.
    const auto firstInk = [&shot, columnWidth](int top, int bottom) {
        for (int x = 0; x < columnWidth; ++x) {
            for (int y = top; y < bottom; ++y) {
                if (std::abs(qGray(shot.pixel(x, y)) - qGray(shot.pixel(columnWidth - 2, top + 1))) > 60)
                    return x;
            }
        }
        return -1;
    };
    const int headerInk = firstInk(0, headerHeight);
    const int cellInk = firstInk(headerHeight, headerHeight + instructors->rowHeight(0));
    // Removed before the check below, because a failing QVERIFY2 leaves the function at once and
    // the sheet would then stay on the application for the tests that follow.
    qApp->setStyleSheet(QString());
    QVERIFY2(headerInk >= 0 && std::abs(headerInk - cellInk) <= 1,
        qPrintable(QStringLiteral("header text at %1, cell text at %2").arg(headerInk).arg(cellInk)));
    auto* table = child<StyleRowTable>(&page, "styleTable");
    const int row = table->rowOf(QStringLiteral("builtin/neutral"));
    QCOMPARE(row, 0);
    QCOMPARE(table->text(row, 2), QStringLiteral("正式"));
    QCOMPARE(table->text(row, 3), QStringLiteral("—"));
    QCOMPARE(table->text(row, 4), QStringLiteral("随程序"));
    // One style can carry several marks. The built-in is the default of the instructor 青山客, who is
    // in turn the global default instructor, so it is marked both as the global default reached
    // through the instructor and as the instructor's default.
    QCOMPARE(table->text(row, 5), QStringLiteral("全局默认（经讲师默认）、讲师默认（青山客）"));
    QPushButton* del = rowButton(table, QStringLiteral("builtin/neutral"), "styleDeleteButton");
    // The button is present but disabled, with the reason in its tooltip, instead of being left
    // out of the row.
    QVERIFY(del && !del->isEnabled());
    QCOMPARE(del->toolTip(), QStringLiteral("内置风格不能删除"));
    QVERIFY(child<QLabel>(&page, "styleCurrentLabel")->text().startsWith(QStringLiteral("当前生效：青山客 · 中性（内置）")));
    QCOMPARE(page.navSubtitle(), QStringLiteral("青山客 · 中性（内置）"));
    // Cells are ink under muted headers.
    const auto& p = UiStyle::palette();
    QVERIFY(table->widgetAt(row, 0)->styleSheet().contains(QStringLiteral("color:%1;").arg(p.ink)));
    QVERIFY(table->findChild<QLabel*>(QStringLiteral("styleRowTableHeader"))->styleSheet().contains(QStringLiteral("color:%1;").arg(p.muted)));
    QCOMPARE(table->widgetAt(row, 0)->toolTip(), QStringLiteral("builtin/neutral"));
}

void TestSettingsStyle::draftDefaultTrashAndRestore()
{
    StyleStore store(root());
    QString error;
    QVERIFY(store.ensureBootstrap(&error));
    // One draft and one active style under the same instructor: the first must be refused as a
    // default, the second goes through default, trash and restore below.
    saveStyle(store, QStringLiteral("qingshanke"), QStringLiteral("rough"), QStringLiteral("粗稿"), QStringLiteral("draft"));
    saveStyle(store, QStringLiteral("qingshanke"), QStringLiteral("calm"), QStringLiteral("沉稳"), QStringLiteral("active"));
    StyleSettingsPage page;
    page.setStylesRoot(root());
    // This works because rowsPending() is true from setStylesRoot() until the rows stand. If it
    // turned true only once the read had answered, the wait would end at once on an empty table.
    QTRY_VERIFY_WITH_TIMEOUT(!page.rowsPending(), 30000);
    auto* table = child<StyleRowTable>(&page, "styleTable");

    QPushButton* draftSet = rowButton(table, QStringLiteral("qingshanke/rough"), "styleSetDefaultButton");
    QVERIFY(draftSet && !draftSet->isEnabled());
    QCOMPARE(table->text(table->rowOf(QStringLiteral("qingshanke/rough")), 2), QStringLiteral("草稿"));
    QCOMPARE(draftSet->toolTip(), QStringLiteral("草稿不能设为默认：让 AI 确认后 style_save(status=\"active\")"));

    QTest::mouseClick(rowButton(table, QStringLiteral("qingshanke/calm"), "styleSetDefaultButton"), Qt::LeftButton);
    // The note is waited for before rowsPending(), which was already false before the click and so
    // might answer for the old state. The same order is kept for the trash and restore steps
    // below.
    QTRY_VERIFY(page.noteText().startsWith(QStringLiteral("已设为全局默认。")));
    QTRY_VERIFY(!page.rowsPending());
    QCOMPARE(table->text(table->rowOf(QStringLiteral("qingshanke/calm")), 5), QStringLiteral("全局默认"));
    // On the style that is now the global default the row offers a button for clearing it.
    QVERIFY(rowButton(table, QStringLiteral("qingshanke/calm"), "styleClearDefaultButton"));
    QCOMPARE(page.navSubtitle(), QStringLiteral("青山客 · 沉稳"));

    QTest::mouseClick(rowButton(table, QStringLiteral("qingshanke/calm"), "styleDeleteButton"), Qt::LeftButton);
    QTRY_VERIFY(page.noteText().startsWith(QStringLiteral("已移入回收区")));
    QTRY_VERIFY(!page.rowsPending());
    // Trashing a style also clears the defaults that point to it, and the note lists them. Here
    // the list begins with "global", set by the click above.
    QVERIFY2(page.noteText().startsWith(QStringLiteral("已移入回收区，可在下方还原；指向它的默认已清掉（global")), qPrintable(page.noteText()));
    QCOMPARE(table->rowOf(QStringLiteral("qingshanke/calm")), -1);
    auto* trash = child<StyleRowTable>(&page, "styleTrashTable");
    QCOMPARE(trash->rowCount(), 1);
    QCOMPARE(trash->text(0, 0), QStringLiteral("沉稳"));
    QVERIFY(child<QLabel>(&page, "styleTrashEmpty")->isHidden());
    QTest::mouseClick(rowButton(trash, QStringLiteral("qingshanke/calm"), "styleRestoreButton"), Qt::LeftButton);
    QTRY_VERIFY(page.noteText().startsWith(QStringLiteral("已还原")));
    QTRY_VERIFY(!page.rowsPending());
    QVERIFY(table->rowOf(QStringLiteral("qingshanke/calm")) >= 0);
    QCOMPARE(trash->rowCount(), 0);
    QCOMPARE(page.noteText(), QStringLiteral("已还原。删除时清掉的默认不会自动恢复，需要的话再点「设为默认」"));
    // Restoring brings the style back but not its default: the mark column reads "—" although the
    // style was the global default when it was trashed.
    QCOMPARE(table->text(table->rowOf(QStringLiteral("qingshanke/calm")), 5), QStringLiteral("—"));

    // A failed action leaves a danger note and the lists as they were.
    QVERIFY(page.restore(QStringLiteral("qingshanke/none")));
    QTRY_VERIFY(page.noteText().startsWith(QStringLiteral("没能还原：")));
    QVERIFY(!page.rowsPending());
    QVERIFY(child<QLabel>(&page, "styleNoteLabel")->styleSheet().contains(UiStyle::palette().danger));

    // The filter shows one instructor's rows; refilling it does not refresh again.
    auto* filter = child<QComboBox>(&page, "styleInstructorFilter");
    QSignalSpy subtitle(&page, &StyleSettingsPage::subtitleChanged);
    // The entry is looked up by the instructor's id, stored as its data, and not by the shown
    // name. Choosing it raises subtitleChanged once, and the explicit refresh() further down makes
    // it two.
    filter->setCurrentIndex(filter->findData(QStringLiteral("builtin")));
    QTRY_COMPARE(subtitle.count(), 1);
    QTRY_VERIFY(!page.rowsPending());
    // Only builtin/neutral is left; the two styles of qingshanke are filtered out.
    QCOMPARE(table->rowCount(), 1);
    page.refresh();
    QTRY_COMPARE(subtitle.count(), 2);
    QTRY_VERIFY(!page.rowsPending());
    QCOMPARE(filter->currentData().toString(), QStringLiteral("builtin"));

    QString viewedTitle;
    // The hook receives the title and the text of the style to view, so the test can see what the
    // button asks for. The wait below allows the text to be fetched before the hook is called.
    page.viewHook = [&viewedTitle](const QString& title, const QString&) { viewedTitle = title; };
    QTest::mouseClick(rowButton(table, QStringLiteral("builtin/neutral"), "styleViewButton"), Qt::LeftButton);
    QTRY_COMPARE(viewedTitle, QStringLiteral("查看风格 · 中性（内置）"));
    QVERIFY(StyleSettingsPage::viewText(root(), QStringLiteral("builtin/neutral")).startsWith(QStringLiteral("风格：builtin/neutral\n\n── 风格指南 ──\n")));
}

void TestSettingsStyle::namesFromProfilesAreText()
{
    StyleStore store(root());
    QString error;
    QVERIFY(store.ensureBootstrap(&error));
    // A name that Qt would take for rich text. A QLabel left at its default format guesses from
    // the content, and would show red bold text instead of the characters as stored.
    const QString evil = QStringLiteral("<b style='color:red'>大字</b>");
    saveStyle(store, QStringLiteral("qingshanke"), QStringLiteral("evil"), evil, QStringLiteral("active"));
    StyleSettingsPage page;
    page.setStylesRoot(root());
    QTRY_VERIFY_WITH_TIMEOUT(!page.rowsPending(), 30000);
    auto* table = child<StyleRowTable>(&page, "styleTable");
    const int row = table->rowOf(QStringLiteral("qingshanke/evil"));
    QCOMPARE(table->text(row, 0), evil);
    // The whole page is searched and not just the table, as the name may also appear in other
    // labels.
    for (QLabel* label : page.findChildren<QLabel*>()) {
        if (label->text().contains(QStringLiteral("<b")))
            QCOMPARE(label->textFormat(), Qt::PlainText);
    }
}

void TestSettingsStyle::switchFollowsTheBackend()
{
    SwitchBackend backend;
    StyleSettingsPage page;
    page.setBackend(&backend);
    auto* toggle = child<PillToggle>(&page, "styleAllowManageToggle");
    // A new backend's state has the master switch and the style capability on, so the toggle
    // starts enabled and checked, without a tooltip that gives a reason.
    QVERIFY(toggle->isEnabled() && toggle->isChecked());
    QCOMPARE(toggle->toolTip(), QString());

    // Off from elsewhere: unchecked, nothing sent back.
    backend.caps.allowStyle = false;
    emit backend.changed();
    QVERIFY(!toggle->isChecked());
    QVERIFY(backend.sets.isEmpty());

    // The user's click goes to the backend.
    QTest::mouseClick(toggle, Qt::LeftButton);
    // Exactly one entry: the changed() that answers the click sets the toggle again, and that must
    // not be sent back as a second request.
    QCOMPARE(backend.sets.size(), 1);
    QCOMPARE(backend.sets.first(), std::make_pair(McpCap::Style, true));
    QVERIFY(toggle->isChecked());

    backend.setMaster(false);
    QVERIFY(!toggle->isEnabled());
    QCOMPARE(toggle->toolTip(), QStringLiteral("MCP 总开关已关闭"));
}

void TestSettingsStyle::refreshOverAHundredStylesKeepsTheGuiResponsive()
{
    StyleStore store(root());
    QString error;
    QVERIFY(store.ensureBootstrap(&error));
    // Ids are padded to three digits, s000 to s099. Every third style from s000 on is a draft, 34
    // of the 100, so both kinds of row are built. With the built-in the table has 101 rows.
    for (int i = 0; i < 100; ++i)
        saveStyle(store, QStringLiteral("qingshanke"), QStringLiteral("s%1").arg(i, 3, 10, QLatin1Char('0')),
            QStringLiteral("风格 %1").arg(i), i % 3 ? QStringLiteral("active") : QStringLiteral("draft"));
    StyleSettingsPage page;
    page.setStylesRoot(root());
    page.resize(960, 800);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QTRY_COMPARE_WITH_TIMEOUT(child<StyleRowTable>(&page, "styleTable")->rowCount(), 101, 30000);
    // Lets the first layout and painting settle, so that the heartbeat measures the refresh and
    // not the opening of the window.
    QTest::qWait(300);
    GuiHeartbeat heartbeat;
    heartbeat.start();
    QTest::qWait(100);
    QSignalSpy built(&page, &StyleSettingsPage::rowsBuilt);
    page.refresh();
    // wait() reacts only to a signal that comes after it is called, so a rowsBuilt that has
    // already arrived is looked for first.
    QVERIFY(!built.isEmpty() || built.wait(30000));
    QTest::qWait(500); // the old rows are deleted and the new ones laid out and painted
    heartbeat.stop();
    QCOMPARE(child<StyleRowTable>(&page, "styleTable")->rowCount(), 101);
    // Built a few rows a turn. All 101 in one turn are some 250 ms of work here, a slice of
    // them well under 100 ms, a little more on a loaded machine.
    ORVANTA_TIME_BOUND(heartbeat.heldWithin(160, 1000), heartbeat.figures());
}

void TestSettingsStyle::aHugeProfileIsReadOffTheGuiThread()
{
    StyleStore store(root());
    QString error;
    QVERIFY(store.ensureBootstrap(&error));
    StyleSettingsPage page;
    page.setStylesRoot(root());
    page.resize(960, 800);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QTRY_VERIFY_WITH_TIMEOUT(!page.rowsPending(), 30000);
    // A 30 MiB profile, as a client may save one (the store reads up to 32 MiB): parsing it
    // takes the thread that reads it well over the bound.
    QFile big(root() + QStringLiteral("/qingshanke/huge.json"));
    QVERIFY(big.open(QIODevice::WriteOnly));
    big.write(R"({"meta":{"id":"huge","name":"大档案","instructor":"qingshanke","status":"active"},"notes":[)");
    const QByteArray chunk = QByteArray(R"(")") + QByteArray(1000, 'x') + QByteArray(R"(",)");
    // The shift binds before the comparison, so the limit is 31,457,280 bytes. A chunk has 1003
    // bytes: two quotes, 1000 letters and a comma. The loop therefore writes 31,364 of them,
    // 31,458,092 bytes, which stays below the 32 MiB the store reads.
    for (qint64 written = 0; written < 30 << 20; written += chunk.size())
        big.write(chunk);
    // Each chunk ends in a comma, and JSON allows none before the closing bracket, so a last
    // element is needed to keep the file valid.
    big.write(R"("end"]})");
    big.close();

    auto* table = child<StyleRowTable>(&page, "styleTable");
    QTest::qWait(300);
    GuiHeartbeat heartbeat;
    heartbeat.start();
    QTest::qWait(100);
    page.refresh(); // what a style_changed event from the sidecar does
    QTRY_VERIFY_WITH_TIMEOUT(table->rowOf(QStringLiteral("qingshanke/huge")) >= 0, 60000);
    QTRY_VERIFY(!page.rowsPending());
    QTest::qWait(300);
    heartbeat.stop();
    QCOMPARE(table->text(table->rowOf(QStringLiteral("qingshanke/huge")), 0), QStringLiteral("大档案"));
    ORVANTA_TIME_BOUND(heartbeat.heldWithin(100, 1000), heartbeat.figures());
}

void TestSettingsStyle::aLateAnswerDoesNotOverwriteANewerOne()
{
    // Two refreshes in flight around a change: only the second one's answer is shown, whichever
    // comes first.
    StyleStore store(root());
    QString error;
    QVERIFY(store.ensureBootstrap(&error));
    saveStyle(store, QStringLiteral("qingshanke"), QStringLiteral("calm"), QStringLiteral("沉稳"), QStringLiteral("active"));
    StyleSettingsPage page;
    page.setStylesRoot(root());
    QTRY_VERIFY_WITH_TIMEOUT(!page.rowsPending(), 30000);
    auto* table = child<StyleRowTable>(&page, "styleTable");
    QVERIFY(table->rowOf(QStringLiteral("qingshanke/calm")) >= 0);

    QSignalSpy subtitle(&page, &StyleSettingsPage::subtitleChanged);
    // Starts a read that may still see the style in its place. The event loop does not run between
    // here and the second refresh(), so the first answer cannot be shown before the second is
    // asked for.
    page.refresh();
    QString canonical;
    QStringList cleared;
    QVERIFY2(store.trashStyle(QStringLiteral("qingshanke/calm"), QStringLiteral("tester"), &canonical, &cleared, &error),
        qPrintable(error));
    page.refresh();
    // Both reads done and both answers delivered.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents();
    QTRY_VERIFY(!page.rowsPending());
    // A count of one shows that the outdated answer was dropped, and not shown first and then
    // replaced.
    QCOMPARE(subtitle.count(), 1);
    QCOMPARE(table->rowOf(QStringLiteral("qingshanke/calm")), -1);
    QCOMPARE(child<StyleRowTable>(&page, "styleTrashTable")->rowCount(), 1);
}

ORVANTA_XVFB_TEST_MAIN(TestSettingsStyle)
#include "tst_settings_style.moc"
