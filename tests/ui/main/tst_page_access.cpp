// Every page of the main window as a screen reader meets it, with the AT-SPI bridge on from the
// start as a screen-reader user has it (at-spi2-core's bus and registry on a private session bus,
// before any window is built): a walk over each page's accessibility tree finds every control
// (button, slider, field, box) and every list, table and tree named and no markup in any name or
// description (the texts here have none of their own, so any found was added on the way); a
// decision row's 剪 / 留 / 试听此段, asked for over AT-SPI, store the verdict and play the span;
// Tab over 高级剪辑 stops only at named widgets and brings each into view.
#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "database/DatabaseTestSupport.h"
#include "database/CutDecision.h"
#include "database/Recording.h"
#include "database/Subtitle.h"
#include "support/AtSpiDesktop.h"
#include "support/DbusSession.h"
#include "support/TestEnv.h"
#include "support/XvfbServer.h"
#include "ui/kit/AppTheme.h"
#include "ui/kit/IconRail.h"
#include "ui/library/LibraryView.h"
#include "ui/cut/CutReviewPanel.h"
#include "ui/library/RecordingDetailView.h"
#include "ui/library/ReviewView.h"
#include "ui/main/MainWindow.h"
#include "ui/settings/SettingsView.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAbstractItemView>
#include <QHeaderView>
#include <QListWidget>
#include <QSignalSpy>
#include <QApplication>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

using namespace orvanta;

namespace {

const QString kTitle = QStringLiteral("讲解录制 & R&D 演示");

// What a reader stops at to act on: each needs a name to be told apart.
bool isControl(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::ButtonDropGrid:
    case QAccessible::Slider:
    case QAccessible::SpinBox:
    case QAccessible::Dial:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
        return true;
    default:
        return false;
    }
}

// What holds rows a reader moves through; each needs a name to be told apart.
bool isCollection(QAccessible::Role role)
{
    return role == QAccessible::List || role == QAccessible::Table || role == QAccessible::Tree;
}

// What a reader would hear wrongly on the shown part of `root`: controls, lists, tables and trees
// without a name, and names or descriptions with markup, one line each.
QStringList faults(QAccessibleInterface* root)
{
    static const QRegularExpression tag(QStringLiteral("<\\s*/?\\s*[A-Za-z!][^<>]*>"));
    QStringList found;
    QList<QAccessibleInterface*> queue { root };
    int visited = 0;
    while (!queue.isEmpty() && ++visited < 20000) {
        QAccessibleInterface* node = queue.takeFirst();
        if (!node || !node->isValid() || node->state().invisible)
            continue;
        const QString where = node->object() ? QStringLiteral("%1 \"%2\"")
                                                   .arg(QLatin1String(node->object()->metaObject()->className()),
                                                       node->object()->objectName())
                                             : QStringLiteral("role %1").arg(int(node->role()));
        const QString name = node->text(QAccessible::Name);
        const QString description = node->text(QAccessible::Description);
        if (isControl(node->role()) && name.trimmed().isEmpty())
            found << where + QStringLiteral(": a control without a name (role %1)").arg(int(node->role()));
        if (isCollection(node->role()) && name.trimmed().isEmpty())
            found << where + QStringLiteral(": a list, table or tree without a name (role %1)").arg(int(node->role()));
        if (tag.match(name).hasMatch())
            found << where + QStringLiteral(": markup in the name: ") + name;
        if (tag.match(description).hasMatch())
            found << where + QStringLiteral(": markup in the description: ") + description;
        for (int i = 0; i < node->childCount(); ++i)
            queue << node->child(i);
    }
    return found;
}

// A work with a cut plan (three cut rows, the second rejected, between keep rows) and two
// subtitles: 高级剪辑 shows every list and table it has.
int storePlannedWork(const QTemporaryDir& dir, const QString& file)
{
    database::Recording row;
    row.filePath = dir.filePath(file);
    row.fileName = file;
    row.title = QStringLiteral("带方案的作品");
    row.durationMs = 60000;
    if (!row.store())
        return 0;
    QList<database::CutDecision::Item> plan;
    for (int i = 0; i < 3; ++i) {
        plan.append({ 2 * i, QStringLiteral("keep"), i * 20000, i * 20000 + 5000, QStringLiteral("正文"), 1.0, true });
        plan.append({ 2 * i + 1, QStringLiteral("cut"), i * 20000 + 5000, i * 20000 + 7000, QStringLiteral("silence"),
            0.9, i != 1 });
    }
    if (database::CutDecision::replaceForRecording(row.id, plan) != 6)
        return 0;
    if (!database::Subtitle::replaceForRecording(row.id,
            { { 1000, 4000, QStringLiteral("第一句"), QString() }, { 8000, 12000, QStringLiteral("第二句"), QString() } },
            QStringLiteral("mock"))
             .ok)
        return 0;
    return row.id;
}

// The stored verdicts of the work's cut rows, in plan order.
QList<bool> storedVerdicts(int recordingId)
{
    QList<bool> verdicts;
    for (const database::CutDecision& d : database::CutDecision::findByRecording(recordingId)) {
        if (d.decisionType == QLatin1String("cut"))
            verdicts << d.accepted;
    }
    return verdicts;
}

// Where a focused widget is wrong for a reader: without a name, or not drawn where it is
// (scrolled out of its area or outside the window). Empty when it is right.
QString focusFault(QWidget* focused)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(focused);
    if (!iface || iface->text(QAccessible::Name).trimmed().isEmpty())
        return QStringLiteral("no name");
    const QRect inWindow(focused->mapTo(focused->window(), QPoint()), focused->size());
    if (!focused->visibleRegion().contains(focused->rect().center()) || !focused->window()->rect().contains(inWindow.center()))
        return QStringLiteral("out of view at %1,%2").arg(inWindow.x()).arg(inWindow.y());
    return {};
}

} // namespace

class TestPageAccess : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void everyPage();
    void advancedCutReadable();
    void decisionActionsOverAtSpi();
    void tabOverAdvancedCut();

public:
    static inline QString s_accessibilityBus;

private:
    QTemporaryDir m_dir;
};

void TestPageAccess::initTestCase()
{
    QVERIFY(m_dir.isValid());
    Singleton<ConfigManager>::instance().load(m_dir.filePath(QStringLiteral("config.ini")));
    QVERIFY(test::openFreshDatabase(m_dir, QStringLiteral("access.db")));
    qputenv("ORVANTA_DEV", "1");
    // The bridge is on before any window of the tests is built.
    QTRY_VERIFY(QAccessible::isActive());
}

void TestPageAccess::everyPage()
{
    database::Recording row;
    row.filePath = m_dir.filePath(QStringLiteral("a.mp4"));
    row.fileName = QStringLiteral("a.mp4");
    row.title = kTitle;
    row.durationMs = 4000;
    QVERIFY(row.store());

    MainWindow window;
    window.resize(1280, 860);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.setMcpConnectedClients({ kTitle });
    auto* stack = window.findChild<QStackedWidget*>(QStringLiteral("mainViewStack"));
    auto* rail = window.findChild<IconRail*>();
    auto* library = window.findChild<LibraryView*>(QStringLiteral("libraryView"));
    auto* review = window.findChild<ReviewView*>(QStringLiteral("reviewView"));
    auto* detail = window.recordingDetail();
    auto* settings = window.findChild<SettingsView*>();
    QVERIFY(stack && rail && library && review && detail && settings);

    QStringList all;
    const auto walk = [&](const QString& page) {
        QCoreApplication::processEvents();
        for (const QString& fault : faults(QAccessible::queryAccessibleInterface(&window)))
            all << page + QStringLiteral(" · ") + fault;
    };
    walk(QStringLiteral("首页"));
    emit rail->viewSelected(IconRail::Library);
    QTRY_VERIFY(!library->visibleWorkIds().isEmpty());
    walk(QStringLiteral("作品库"));
    emit library->reviewRequested(row.id, false);
    QCOMPARE(stack->currentWidget(), review);
    walk(QStringLiteral("审片"));
    emit review->advancedCutRequested(row.id);
    QTRY_COMPARE(stack->currentWidget(), detail); // queued, as every road into the detail page
    for (const auto tab : { RecordingDetailView::Tab::Subtitles, RecordingDetailView::Tab::Cut, RecordingDetailView::Tab::Summary }) {
        detail->setCurrentTab(tab);
        walk(QStringLiteral("详情 %1").arg(int(tab)));
    }
    emit rail->viewSelected(IconRail::Settings);
    const QMetaEnum groups = QMetaEnum::fromType<SettingsView::Group>();
    for (int i = 0; i < groups.keyCount(); ++i) {
        settings->setCurrentGroup(SettingsView::Group(groups.value(i)));
        walk(QStringLiteral("设置 %1").arg(QLatin1String(groups.key(i))));
    }
    // Lists and tables hidden while empty (an audit log without calls) are named as well: they
    // are heard once they fill. Headers and pop-ups (combo lists) are no lists of a page.
    for (const QAbstractItemView* view : window.findChildren<QAbstractItemView*>()) {
        if (qobject_cast<const QHeaderView*>(view) || view->window() != &window)
            continue;
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(const_cast<QAbstractItemView*>(view));
        if (!iface || iface->text(QAccessible::Name).trimmed().isEmpty())
            all << QStringLiteral("%1 \"%2\": a list or table without a name")
                       .arg(QLatin1String(view->metaObject()->className()), view->objectName());
    }
    all.removeDuplicates();
    QVERIFY2(all.isEmpty(), qPrintable(all.join(QLatin1Char('\n'))));
}

// 高级剪辑 of a work with a plan and subtitles: on each tab every control, list, table and tree
// has a name, and each decision row says its verdict.
void TestPageAccess::advancedCutReadable()
{
    const int id = storePlannedWork(m_dir, QStringLiteral("b.mp4"));
    QVERIFY(id > 0);
    MainWindow window;
    window.resize(1330, 830);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.showRecordingDetail(id, false, RecordingDetailView::Tab::Cut);
    RecordingDetailView* detail = window.recordingDetail();
    auto* list = window.findChild<QListWidget*>(QStringLiteral("cutEditorDecisionList"));
    QVERIFY(list);
    QTRY_VERIFY(list->isVisible() && list->count() == 3);
    QStringList all;
    for (const auto tab : { RecordingDetailView::Tab::Subtitles, RecordingDetailView::Tab::Cut,
             RecordingDetailView::Tab::Summary }) {
        detail->setCurrentTab(tab);
        QCoreApplication::processEvents();
        for (const QString& fault : faults(QAccessible::queryAccessibleInterface(detail)))
            all << QStringLiteral("tab %1 · %2").arg(int(tab)).arg(fault);
    }
    all.removeDuplicates();
    QVERIFY2(all.isEmpty(), qPrintable(all.join(QLatin1Char('\n'))));

    detail->setCurrentTab(RecordingDetailView::Tab::Cut);
    QAccessibleInterface* listAccess = QAccessible::queryAccessibleInterface(list);
    QCOMPARE(listAccess->childCount(), 3);
    for (int i = 0; i < 3; ++i) {
        QAccessibleInterface* item = listAccess->child(i);
        QVERIFY(item && item->isValid());
        QCOMPARE(item->state().checked, i != 1);
        QVERIFY2(item->text(QAccessible::Name).endsWith(i != 1 ? QStringLiteral("剪掉") : QStringLiteral("保留")),
            qPrintable(item->text(QAccessible::Name)));
    }
}

// A screen reader gives the verdicts over AT-SPI: each decision row offers 剪, 留, 试听此段 and
// Toggle; 剪 and 留 store the verdict, Toggle turns it over, 试听此段 plays the row's span.
void TestPageAccess::decisionActionsOverAtSpi()
{
    const int id = storePlannedWork(m_dir, QStringLiteral("c.mp4"));
    QVERIFY(id > 0);
    MainWindow window;
    window.resize(1330, 830);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.showRecordingDetail(id, false, RecordingDetailView::Tab::Cut);
    auto* list = window.findChild<QListWidget*>(QStringLiteral("cutEditorDecisionList"));
    auto* panel = window.findChild<CutReviewPanel*>(QStringLiteral("recordingDetailCutReview"));
    QVERIFY(list && panel);
    QTRY_VERIFY(list->isVisible() && list->count() == 3);

    test::AtSpiClient reader(s_accessibilityBus);
    QVERIFY(reader.isConnected());
    test::AtSpiNode rows;
    for (const test::AtSpiNode& application : reader.applications()) {
        rows = reader.find(application, QStringLiteral("list"), list->accessibleName());
        if (!rows.isNull())
            break;
    }
    QVERIFY2(!rows.isNull(), "the decision list is not in the registry's tree");
    const QList<test::AtSpiNode> items = reader.children(rows);
    QCOMPARE(items.size(), 3);
    QSignalSpy previews(panel, &CutReviewPanel::previewSegmentRequested);
    const auto act = [&](const test::AtSpiNode& item, const QString& action) {
        const int index = reader.actions(item).indexOf(action);
        return index >= 0 && reader.doAction(item, index);
    };
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(reader.roleName(items[i]), QStringLiteral("list item"));
        const QStringList actions = reader.actions(items[i]);
        for (const QString& wanted : { QStringLiteral("剪"), QStringLiteral("留"), QStringLiteral("试听此段") })
            QVERIFY2(actions.contains(wanted), qPrintable(QStringLiteral("row %1 offers %2").arg(i).arg(actions.join(QLatin1Char(',')))));
        QVERIFY(act(items[i], QStringLiteral("留")));
        QTRY_COMPARE(storedVerdicts(id).value(i, true), false);
        QVERIFY(act(items[i], QStringLiteral("剪")));
        QTRY_COMPARE(storedVerdicts(id).value(i, false), true);
        QVERIFY(act(items[i], QAccessibleActionInterface::toggleAction()));
        QTRY_COMPARE(storedVerdicts(id).value(i, true), false);
        QCOMPARE(list->item(i)->checkState(), Qt::Unchecked);
        // And over again, from 留 to 剪: a screen reader's plain press is the first action.
        QCOMPARE(reader.actions(items[i]).value(0), QAccessibleActionInterface::toggleAction());
        QVERIFY(reader.doAction(items[i], 0));
        QTRY_COMPARE(storedVerdicts(id).value(i, false), true);
        QCOMPARE(list->item(i)->checkState(), Qt::Checked);
        QVERIFY(reader.doAction(items[i], 0));
        QTRY_COMPARE(storedVerdicts(id).value(i, true), false);
        QCOMPARE(list->item(i)->checkState(), Qt::Unchecked);
        QVERIFY(act(items[i], QStringLiteral("试听此段")));
        QTRY_COMPARE(previews.size(), i + 1);
        QCOMPARE(previews.last().at(0).toLongLong(), i * 20000 + 5000);
    }
}

// Tab through each tab of 高级剪辑, around the whole window: every widget it stops at has a name
// and is drawn in view when it gets there.
void TestPageAccess::tabOverAdvancedCut()
{
    const int id = storePlannedWork(m_dir, QStringLiteral("d.mp4"));
    QVERIFY(id > 0);
    MainWindow window;
    window.resize(1330, 830);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    QTRY_VERIFY(window.isActiveWindow());
    window.showRecordingDetail(id, false, RecordingDetailView::Tab::Cut);
    RecordingDetailView* detail = window.recordingDetail();
    auto* list = window.findChild<QListWidget*>(QStringLiteral("cutEditorDecisionList"));
    QVERIFY(list);
    QTRY_VERIFY(list->isVisible() && list->count() == 3);
    QStringList all;
    for (const auto tab : { RecordingDetailView::Tab::Cut, RecordingDetailView::Tab::Subtitles,
             RecordingDetailView::Tab::Summary }) {
        detail->setCurrentTab(tab);
        QCoreApplication::processEvents();
        QWidget* first = detail->nextInFocusChain();
        while (first != detail && !(first->isVisible() && first->isEnabled() && (first->focusPolicy() & Qt::TabFocus)))
            first = first->nextInFocusChain();
        first->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), first);
        QList<QWidget*> seen;
        for (QWidget* focused = first; focused && !seen.contains(focused) && seen.size() < 300;
             focused = QApplication::focusWidget()) {
            seen << focused;
            QCoreApplication::processEvents();
            const QString fault = focusFault(focused);
            if (!fault.isEmpty())
                all << QStringLiteral("tab %1 · %2 \"%3\": %4")
                           .arg(int(tab))
                           .arg(QLatin1String(focused->metaObject()->className()), focused->objectName(), fault);
            QTest::keyClick(focused, Qt::Key_Tab);
            if (QApplication::focusWidget() == focused) {
                all << QStringLiteral("tab %1 · Tab stays on %2 \"%3\"")
                           .arg(int(tab))
                           .arg(QLatin1String(focused->metaObject()->className()), focused->objectName());
                break;
            }
        }
    }
    all.removeDuplicates();
    QVERIFY2(all.isEmpty(), qPrintable(all.join(QLatin1Char('\n'))));
}

ORVANTA_TEST_ENTRY(argc, argv)
{
    test::TestEnv env;
    if (!env.isValid()) {
        qCritical("no temporary folder for the test environment");
        return 1;
    }
    test::DbusSession bus;
    test::AtSpiDesktop accessibility;
    test::XvfbServer xvfb;
    QString error;
    if (!bus.start(&error) || !accessibility.start(&error) || !xvfb.start(&error)) {
        qCritical("%s", qPrintable(error));
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    applyAppTheme(app, QLocale(QLocale::Chinese, QLocale::China));
    TestPageAccess::s_accessibilityBus = accessibility.address();
    TestPageAccess test;
    return ::orvanta::test::runTests(&test, argc, argv);
}

#include "tst_page_access.moc"
