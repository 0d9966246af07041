// Every page of the main window as a screen reader meets it, in this process: a walk over each
// page's accessibility tree finds every control (button, slider, field, box) named and no markup
// in any name or description (the texts here have none of their own, so any found was added on
// the way).
#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "database/DatabaseTestSupport.h"
#include "database/CutDecision.h"
#include "database/Recording.h"
#include "database/Subtitle.h"
#include "support/TestEnv.h"
#include "ui/kit/IconRail.h"
#include "ui/library/LibraryView.h"
#include "ui/cut/CutReviewPanel.h"
#include "ui/library/RecordingDetailView.h"
#include "ui/library/ReviewView.h"
#include "ui/main/MainWindow.h"
#include "ui/settings/SettingsView.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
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

// What a reader would hear wrongly on the shown part of `root`: controls without a name, and
// names or descriptions with markup, one line each.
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
        if (tag.match(name).hasMatch())
            found << where + QStringLiteral(": markup in the name: ") + name;
        if (tag.match(description).hasMatch())
            found << where + QStringLiteral(": markup in the description: ") + description;
        for (int i = 0; i < node->childCount(); ++i)
            queue << node->child(i);
    }
    return found;
}

} // namespace

class TestPageAccess : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void everyPage();
    void advancedCutReadable();

private:
    test::TestEnv m_env;
    QTemporaryDir m_dir;
};

void TestPageAccess::initTestCase()
{
    QVERIFY(m_env.isValid());
    QVERIFY(m_dir.isValid());
    Singleton<ConfigManager>::instance().load(m_dir.filePath(QStringLiteral("config.ini")));
    QVERIFY(test::openFreshDatabase(m_dir, QStringLiteral("access.db")));
    qputenv("ORVANTA_DEV", "1");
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
    all.removeDuplicates();
    QVERIFY2(all.isEmpty(), qPrintable(all.join(QLatin1Char('\n'))));
}

// 高级剪辑 of a work with a plan and subtitles: every list, table and tree of each tab has a
// name, and each decision row's own actions do what the row's buttons do: Toggle turns the
// verdict over (and stores it), 剪 and 留 give it, 试听此段 plays the span.
void TestPageAccess::advancedCutReadable()
{
    database::Recording row;
    row.filePath = m_dir.filePath(QStringLiteral("b.mp4"));
    row.fileName = QStringLiteral("b.mp4");
    row.title = QStringLiteral("带方案的作品");
    row.durationMs = 60000;
    QVERIFY(row.store());
    QList<database::CutDecision::Item> plan;
    for (int i = 0; i < 3; ++i) {
        plan.append({ 2 * i, QStringLiteral("keep"), i * 20000, i * 20000 + 5000, QStringLiteral("正文"), 1.0, true });
        plan.append({ 2 * i + 1, QStringLiteral("cut"), i * 20000 + 5000, i * 20000 + 7000, QStringLiteral("silence"),
            0.9, i != 1 });
    }
    QCOMPARE(database::CutDecision::replaceForRecording(row.id, plan), 6);
    QVERIFY(database::Subtitle::replaceForRecording(row.id,
        { { 1000, 4000, QStringLiteral("第一句"), QString() }, { 8000, 12000, QStringLiteral("第二句"), QString() } },
        QStringLiteral("mock"))
                .ok);

    MainWindow window;
    window.resize(1330, 830);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.showRecordingDetail(row.id, false, RecordingDetailView::Tab::Cut);
    RecordingDetailView* detail = window.recordingDetail();
    QStringList unnamed;
    for (const auto tab : { RecordingDetailView::Tab::Subtitles, RecordingDetailView::Tab::Cut,
             RecordingDetailView::Tab::Summary }) {
        detail->setCurrentTab(tab);
        QCoreApplication::processEvents();
        QList<QAccessibleInterface*> queue { QAccessible::queryAccessibleInterface(detail) };
        while (!queue.isEmpty()) {
            QAccessibleInterface* node = queue.takeFirst();
            if (!node || !node->isValid() || node->state().invisible)
                continue;
            const QAccessible::Role role = node->role();
            const bool collection = role == QAccessible::List || role == QAccessible::Table
                || role == QAccessible::Tree;
            if (collection && node->text(QAccessible::Name).trimmed().isEmpty())
                unnamed << QStringLiteral("tab %1: %2 \"%3\"").arg(int(tab)).arg(
                    node->object() ? QLatin1String(node->object()->metaObject()->className()) : QLatin1String("?"),
                    node->object() ? node->object()->objectName() : QString());
            if (role == QAccessible::List || role == QAccessible::Table || role == QAccessible::Tree)
                continue; // their items are walked below for the decision list only
            for (int i = 0; i < node->childCount(); ++i)
                queue << node->child(i);
        }
    }
    unnamed.removeDuplicates();
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QLatin1Char('\n'))));

    detail->setCurrentTab(RecordingDetailView::Tab::Cut);
    auto* list = window.findChild<QListWidget*>(QStringLiteral("cutEditorDecisionList"));
    auto* panel = window.findChild<CutReviewPanel*>(QStringLiteral("recordingDetailCutReview"));
    QVERIFY(list && panel);
    QTRY_VERIFY(list->isVisible() && list->count() == 3);
    QAccessibleInterface* listAccess = QAccessible::queryAccessibleInterface(list);
    QVERIFY(listAccess);
    QCOMPARE(listAccess->childCount(), 3);
    const auto stored = [&](int i) {
        QList<bool> verdicts;
        for (const database::CutDecision& d : database::CutDecision::findByRecording(row.id)) {
            if (d.decisionType == QLatin1String("cut"))
                verdicts << d.accepted;
        }
        return verdicts.value(i);
    };
    QSignalSpy previews(panel, &CutReviewPanel::previewSegmentRequested);
    for (int i = 0; i < 3; ++i) {
        QAccessibleInterface* item = listAccess->child(i);
        QVERIFY(item && item->isValid());
        QVERIFY2(!item->text(QAccessible::Name).trimmed().isEmpty(), qPrintable(QString::number(i)));
        QAccessibleActionInterface* actions = item->actionInterface();
        QVERIFY(actions);
        const bool before = list->item(i)->checkState() == Qt::Checked;
        QCOMPARE(item->state().checked, before);
        actions->doAction(QAccessibleActionInterface::toggleAction());
        QCOMPARE(list->item(i)->checkState() == Qt::Checked, !before);
        QCOMPARE(stored(i), !before);
        QCOMPARE(item->state().checked, !before);
        QVERIFY2(actions->actionNames().contains(QStringLiteral("剪")) && actions->actionNames().contains(QStringLiteral("留")),
            qPrintable(actions->actionNames().join(QLatin1Char(','))));
        actions->doAction(QStringLiteral("剪"));
        QCOMPARE(list->item(i)->checkState(), Qt::Checked);
        actions->doAction(QStringLiteral("留"));
        QCOMPARE(list->item(i)->checkState(), Qt::Unchecked);
        QCOMPARE(stored(i), false);
        QVERIFY(actions->actionNames().contains(QStringLiteral("试听此段")));
        actions->doAction(QStringLiteral("试听此段"));
        QCOMPARE(previews.size(), i + 1);
        QCOMPARE(previews.last().at(0).toLongLong(), i * 20000 + 5000);
    }
}

QTEST_MAIN(TestPageAccess)
#include "tst_page_access.moc"
