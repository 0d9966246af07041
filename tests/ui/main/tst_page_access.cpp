// Every page of the main window as a screen reader meets it, in this process: a walk over each
// page's accessibility tree finds every control (button, slider, field, box) named and no markup
// in any name or description (the texts here have none of their own, so any found was added on
// the way).
#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "database/DatabaseTestSupport.h"
#include "database/Recording.h"
#include "support/TestEnv.h"
#include "ui/kit/IconRail.h"
#include "ui/library/LibraryView.h"
#include "ui/library/RecordingDetailView.h"
#include "ui/library/ReviewView.h"
#include "ui/main/MainWindow.h"
#include "ui/settings/SettingsView.h"

#include <QAccessible>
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

QTEST_MAIN(TestPageAccess)
#include "tst_page_access.moc"
