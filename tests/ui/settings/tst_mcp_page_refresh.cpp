// The MCP page over a real audit database and client registry, shown under Xvfb: a refresh reads
// only the audit rows after the newest one it has (off the GUI thread) and puts them on top of
// the table, touches nothing when no row came, keeps today's counts whole, sizes its columns as
// the header would size them to their contents, and updates a client's row in place.
#include "SettingsTestKit.h"
#include "mcp/server/McpAuditStore.h"
#include "mcp/server/McpClientRegistry.h"
#include "support/XvfbTestMain.h"
#include "ui/settings/McpComponentsBackend.h"
#include "ui/settings/McpPanelKit.h"
#include "ui/settings/McpSettingsPage.h"

#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QtTest>

using namespace orvanta;
using namespace orvanta::test;

// The real backend, with every reading of the audit and what it brought counted.
class CountingBackend : public McpComponentsBackend
{
public:
    using McpComponentsBackend::McpComponentsBackend;

    int answers = 0;
    QList<qsizetype> rowsBrought;

    void readAudit(qint64 afterId, int limit, const QDate& day, bool wholeDay, QObject* context,
        std::function<void(McpAuditUpdate)> done) override
    {
        McpComponentsBackend::readAudit(
            afterId, limit, day, wholeDay, context, [this, done = std::move(done)](McpAuditUpdate update) {
                ++answers;
                rowsBrought.append(update.rows.size());
                done(std::move(update));
            });
    }
};

namespace
{

mcp::McpAuditEntry entry(int n, const QString& result = QStringLiteral("ok"))
{
    mcp::McpAuditEntry e;
    e.at = QDateTime::currentDateTime();
    e.source = QStringLiteral("external_mcp");
    e.clientName = n % 2 ? QStringLiteral("codex") : QStringLiteral("claude-code");
    e.tool = QStringLiteral("get_status");
    e.args = QStringLiteral("{\"n\":%1}").arg(n);
    e.result = result;
    return e;
}

} // namespace

class TestMcpPageRefresh : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void onlyNewAuditRowsAreReadAndAdded();
    void aClientRowIsUpdatedInPlace();

private:
    // Tells the page that something changed, and waits for the audit reading that follows.
    void changedAndRead();

    QTemporaryDir m_dir;
    int m_run = 0;
    std::unique_ptr<mcp::McpAuditStore> m_store;
    std::unique_ptr<mcp::McpClientRegistry> m_registry;
    std::unique_ptr<CountingBackend> m_backend;
    std::unique_ptr<McpSettingsPage> m_page;
};

void TestMcpPageRefresh::initTestCase()
{
    QVERIFY(m_dir.isValid());
    config().load(m_dir.filePath(QStringLiteral("config.ini")));
}

void TestMcpPageRefresh::init()
{
    m_store = std::make_unique<mcp::McpAuditStore>();
    QVERIFY(m_store->open(m_dir.filePath(QStringLiteral("audit-%1.db").arg(++m_run))));
    m_registry = std::make_unique<mcp::McpClientRegistry>();
    McpComponentsBackend::Parts parts;
    parts.audit = m_store.get();
    parts.registry = m_registry.get();
    m_backend = std::make_unique<CountingBackend>(parts, nullptr);
    m_page = std::make_unique<McpSettingsPage>(m_backend.get(), nullptr);
    m_page->resize(1000, 1900);
    m_page->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
    QTRY_VERIFY(m_backend->answers >= 1);
}

void TestMcpPageRefresh::cleanup()
{
    m_page.reset();
    m_backend.reset();
    m_registry.reset();
    m_store.reset();
}

void TestMcpPageRefresh::changedAndRead()
{
    const int before = m_backend->answers;
    emit m_backend->changed();
    QTRY_COMPARE(m_backend->answers, before + 1);
}

void TestMcpPageRefresh::onlyNewAuditRowsAreReadAndAdded()
{
    for (int n = 1; n <= 250; ++n)
        m_store->append(entry(n));
    changedAndRead();
    auto* table = child<QTableWidget>(m_page.get(), "mcpAuditTable");
    QCOMPARE(table->rowCount(), 200);
    QCOMPARE(m_backend->rowsBrought.last(), 200);
    QCOMPARE(table->item(0, 3)->text(), isolatedText(QStringLiteral("{\"n\":250}")));
    QCOMPARE(child<QLabel>(m_page.get(), "mcpTodayCalls")->text(), QStringLiteral("今日调用 250"));

    // Nothing new: nothing read, nothing in the table touched.
    int inserted = 0;
    int removed = 0;
    int resets = 0;
    QList<int> changedRows;
    QAbstractItemModel* model = table->model();
    connect(model, &QAbstractItemModel::rowsInserted, this,
        [&](const QModelIndex&, int first, int last) { inserted += last - first + 1; });
    connect(model, &QAbstractItemModel::rowsRemoved, this,
        [&](const QModelIndex&, int first, int last) { removed += last - first + 1; });
    connect(model, &QAbstractItemModel::modelReset, this, [&] { ++resets; });
    connect(
        model, &QAbstractItemModel::dataChanged, this, [&](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
            for (int row = topLeft.row(); row <= bottomRight.row(); ++row)
                changedRows.append(row);
        });
    changedAndRead();
    QCOMPARE(m_backend->rowsBrought.last(), 0);
    QCOMPARE(inserted, 0);
    QCOMPARE(removed, 0);
    QCOMPARE(resets, 0);
    QVERIFY(changedRows.isEmpty());

    // Three new rows, one denied: they go on top, the three oldest leave, the rest stays as it is.
    const QString formerTop = table->item(0, 3)->text();
    m_store->append(entry(251));
    m_store->append(entry(252, QStringLiteral("[denied]")));
    m_store->append(entry(253));
    changedAndRead();
    QCOMPARE(m_backend->rowsBrought.last(), 3);
    QCOMPARE(inserted, 3);
    QCOMPARE(removed, 3);
    QCOMPARE(resets, 0);
    for (int row : std::as_const(changedRows))
        QVERIFY2(row < 3, qPrintable(QStringLiteral("row %1 was set again").arg(row)));
    QCOMPARE(table->rowCount(), 200);
    QCOMPARE(table->item(0, 3)->text(), isolatedText(QStringLiteral("{\"n\":253}")));
    QCOMPARE(table->item(1, 4)->text(), QStringLiteral("[denied]"));
    QCOMPARE(table->item(3, 3)->text(), formerTop);
    QCOMPARE(table->item(199, 3)->text(), isolatedText(QStringLiteral("{\"n\":54}")));
    QCOMPARE(child<QLabel>(m_page.get(), "mcpTodayCalls")->text(), QStringLiteral("今日调用 253"));
    QCOMPARE(child<QLabel>(m_page.get(), "mcpTodayDenied")->text(), QStringLiteral("已拒绝 1"));

    // The columns are as wide as the header makes columns sized to their contents.
    QHeaderView* header = table->horizontalHeader();
    QList<int> fitted;
    for (int column : { 0, 1, 2, 4 })
        fitted.append(header->sectionSize(column));
    header->resizeSections(QHeaderView::ResizeToContents);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(fitted[i], header->sectionSize(QList<int> { 0, 1, 2, 4 }[i]));
}

void TestMcpPageRefresh::aClientRowIsUpdatedInPlace()
{
    m_registry->touch(1, QStringLiteral("codex"), QStringLiteral("1.0"), QStringLiteral("2025-06-18"), 0);
    m_registry->noteCall(1);
    const auto meta = [this] { return m_page->findChild<QLabel*>(QStringLiteral("mcpClientMeta")); };
    const auto shownCall = [this] {
        return QStringLiteral("1.0 · 最近调用 %1").arg(mcppanel::clockText(m_registry->find(1)->lastCallAt));
    };
    QTRY_VERIFY(meta() && meta()->text() == shownCall());
    const QPointer<QLabel> row = meta();
    const QString before = row->text();

    // The next call in another second: the same row, its time text changed.
    const int second = QTime::currentTime().second();
    QVERIFY(QTest::qWaitFor([second] { return QTime::currentTime().second() != second; }));
    m_registry->noteCall(1);
    QTRY_COMPARE(row ? row->text() : QString(), shownCall());
    QVERIFY(row->text() != before);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(row);
    QCOMPARE(m_page->findChildren<QFrame*>(QStringLiteral("mcpClientRow")).size(), 1);
}

ORVANTA_XVFB_TEST_MAIN(TestMcpPageRefresh)
#include "tst_mcp_page_refresh.moc"
