// The MCP page's audit table under Xvfb with the program's theme: in both themes every column's
// text, whole or cut with "…", ends well before the next column's text begins, measured on the
// painted pixels.
#include "SettingsTestKit.h"
#include "support/XvfbTestMain.h"
#include "ui/kit/AppTheme.h"
#include "ui/kit/UiStyle.h"
#include "ui/settings/McpSettingsBackend.h"
#include "ui/settings/McpSettingsPage.h"

#include <QTableWidget>
#include <QtTest>

using namespace orvanta;
using namespace orvanta::test;

namespace
{

// The audit rows matter; the rest answers neutrally.
class AuditBackend : public McpSettingsBackend
{
public:
    // Set before the page is built; recentAudit() hands these out in the order given.
    QList<McpAuditRow> rows;

    McpCapsState capabilities() const override { return {}; }
    void setMaster(bool) override { }
    void setCapability(McpCap, bool) override { }
    QList<McpClientRow> clients() const override { return {}; }
    bool disconnectClient(quint64) override { return false; }
    // mid() copes with a limit larger than the list: four rows and a limit of 200 give the four
    // rows.
    QList<McpAuditRow> recentAudit(int limit) const override { return rows.mid(0, limit); }
    bool emergencyLatched() const override { return false; }
    QString emergencySource() const override { return {}; }
    void resumeEmergency() override { }
    QString sidecarPath() const override { return {}; }
    QString serverName() const override { return QStringLiteral("orvanta"); }
    bool serverRunning() const override { return true; }
    int toolCount() const override { return 0; }
};

// Whether the pixel differs from the cell's background by more than anti-aliasing's faint edge.
bool ink(const QColor& pixel, const QColor& background)
{
    // The largest difference among the three channels decides. Against a white background a grey
    // of 207 differs by 48 and is still background, while 206 counts as ink.
    return qMax(qMax(qAbs(pixel.red() - background.red()), qAbs(pixel.green() - background.green())),
               qAbs(pixel.blue() - background.blue()))
        > 48;
}

// The first or last column of `cell` holding ink; -1 when the cell is blank.
int inkEdge(const QImage& image, const QRect& cell, const QColor& background, bool first)
{
    // A cell that lies outside the grabbed image becomes an empty rectangle, the loop does not run
    // and the result is -1, as for a blank cell.
    const QRect r = cell.intersected(image.rect());
    for (int i = 0; i < r.width(); ++i) {
        // Columns are walked inwards from the chosen side, so the first one with any ink is the
        // text's edge on that side.
        const int x = first ? r.left() + i : r.right() - i;
        for (int y = r.top(); y <= r.bottom(); ++y) {
            if (ink(image.pixelColor(x, y), background))
                return x;
        }
    }
    return -1;
}

} // namespace

// The theme is applied once, then the one test runs for each mode. It paints the page over fixed
// rows, grabs the table and measures the free space between neighbouring texts in every row.
class TestMcpAuditTable : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void columnsStandApart_data();
    void columnsStandApart();
};

void TestMcpAuditTable::initTestCase()
{
    applyAppTheme(*qApp, QLocale(QStringLiteral("zh_CN")));
}

void TestMcpAuditTable::cleanupTestCase()
{
    // The mode is shared by the whole process, so the dark run must not leave it behind.
    UiStyle::setMode(ThemeMode::Light);
}

void TestMcpAuditTable::columnsStandApart_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

void TestMcpAuditTable::columnsStandApart()
{
    QFETCH(bool, dark);
    // Set before the page is made and before the background colour is read below, so both belong
    // to the same mode.
    UiStyle::setMode(dark ? ThemeMode::Dark : ThemeMode::Light);
    const QDateTime now = QDateTime::currentDateTime();
    AuditBackend backend;
    backend.rows = {
        { now.addSecs(-42), QStringLiteral("claude-code"), QStringLiteral("get_status"), QStringLiteral("{}"),
            QStringLiteral("ok"), {}, 4 },
        { now.addSecs(-95), QStringLiteral("claude-code"), QStringLiteral("recording_start"),
            QStringLiteral("{\"target\":{\"mode\":\"full\"}}"), QStringLiteral("ok"), {}, 310 },
        { now.addSecs(-400), QStringLiteral("codex"), QStringLiteral("work_delete"), QStringLiteral("{\"id\":12}"),
            QStringLiteral("[denied]"), QStringLiteral("capability_disabled"), 1 },
        // Longer than a column may grow: cut with "…" at the column's end.
        { now.addSecs(-620), QStringLiteral("R&D Bot-") + QString(150, QLatin1Char('x')), QStringLiteral("list_works"),
            QString(400, QLatin1Char('y')), QStringLiteral("[internal]"), {}, 12 },
    };
    McpSettingsPage page(&backend, nullptr);
    // Tall enough for the table's rows to be painted inside the viewport. A row left outside would
    // yield no ink and be reported as a fault.
    page.resize(1000, 1900);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    auto* table = child<QTableWidget>(&page, "mcpAuditTable");
    QTRY_COMPARE(table->rowCount(), int(backend.rows.size()));
    QTRY_VERIFY(table->isVisible());

    // visualRect() gives viewport coordinates, so the viewport is grabbed, not the whole table
    // with its header.
    const QImage image = table->viewport()->grab().toImage();
    // The image is in device pixels while cells are in logical ones. Rectangles are multiplied by
    // this ratio and the gap is divided by it again.
    const qreal ratio = image.devicePixelRatio();
    const QColor background = UiStyle::color(UiStyle::palette().surface);
    // Faults are collected, not failed on one by one, so a single run names every pair that stands
    // too close.
    QStringList faults;
    for (int row = 0; row < table->rowCount(); ++row) {
        for (int column = 0; column + 1 < table->columnCount(); ++column) {
            const auto cell = [&](int c) {
                const QRect r = table->visualRect(table->model()->index(row, c));
                return QRect((r.topLeft().toPointF() * ratio).toPoint(), (r.size().toSizeF() * ratio).toSize());
            };
            const int end = inkEdge(image, cell(column), background, false);
            const int start = inkEdge(image, cell(column + 1), background, true);
            // The gap is the blank columns between the two edges: ink ending at 120 and starting
            // at 131 leaves 10 px at ratio 1. If either cell has no ink the gap is -1, which is
            // below 8 too, so a blank cell fails like a crowded one.
            const int gap = end >= 0 && start >= 0 ? qRound((start - end - 1) / ratio) : -1;
            if (gap < 8)
                faults << QStringLiteral("row %1: %2 px between \"%3\" and \"%4\"")
                              .arg(row)
                              .arg(gap)
                              .arg(table->item(row, column)->text().left(20),
                                  table->item(row, column + 1)->text().left(20));
        }
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
}

ORVANTA_XVFB_TEST_MAIN(TestMcpAuditTable)
#include "tst_mcp_audit_table.moc"
