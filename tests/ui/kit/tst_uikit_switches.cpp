// The kit's switches worked as a screen reader works them: the accessibility "Toggle" action, which
// checks a button without a click, selects just as a click does, and the checked entry cannot be
// toggled off into a state with none.
#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "support/AccessibleToggle.h"
#include "ui/kit/IconRail.h"
#include "ui/kit/SegmentedPicker.h"
#include "ui/kit/UiStyle.h"

#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace orvanta;
using orvanta::test::toggleAccessibly;

namespace
{

int checkedCount(const QList<QAbstractButton*>& buttons)
{
    return int(std::count_if(buttons.cbegin(), buttons.cend(), [](QAbstractButton* b) { return b->isChecked(); }));
}

} // namespace

class TestSwitches : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        Singleton<ConfigManager>::instance().load(m_dir.filePath(QStringLiteral("config.ini")));
    }

    void railToggles_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("view");
        QTest::newRow("作品库") << QStringLiteral("railItemLibrary") << int(IconRail::Library);
        QTest::newRow("设置") << QStringLiteral("railItemSettings") << int(IconRail::Settings);
    }

    void railToggles()
    {
        QFETCH(QString, button);
        QFETCH(int, view);
        IconRail rail;
        rail.show();
        QSignalSpy selected(&rail, &IconRail::viewSelected);
        auto* target = rail.findChild<NavButton*>(button);
        QVERIFY(target);
        QVERIFY(toggleAccessibly(target));
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected.at(0).at(0).value<IconRail::View>(), IconRail::View(view));
        QCOMPARE(rail.currentView(), IconRail::View(view));
        const auto buttons = rail.findChildren<QAbstractButton*>();
        QCOMPARE(checkedCount(buttons), 1);
        QVERIFY(target->isChecked());

        // The current entry's action is a click on it: it stays current and is selected again
        // (its owner goes back to the entry's first page).
        QVERIFY(toggleAccessibly(target));
        QVERIFY(target->isChecked());
        QCOMPARE(checkedCount(buttons), 1);
        QCOMPARE(selected.size(), 2);
        QCOMPARE(selected.at(1).at(0).value<IconRail::View>(), IconRail::View(view));

        // Code that reports a page change emits nothing; a click on the current entry still does.
        rail.setCurrentView(IconRail::Home);
        QCOMPARE(selected.size(), 2);
        QVERIFY(!target->isChecked());
        QTest::mouseClick(rail.findChild<NavButton*>(QStringLiteral("railItemHome")), Qt::LeftButton);
        QCOMPARE(selected.size(), 3);
        QCOMPARE(rail.currentView(), IconRail::Home);
    }

    void pickerToggles()
    {
        SegmentedPicker picker({ 15, 30, 60 });
        picker.show();
        QSignalSpy changed(&picker, &SegmentedPicker::valueChanged);
        QVERIFY(toggleAccessibly(picker.button(60)));
        QCOMPARE(picker.value(), 60);
        QCOMPARE(changed.size(), 1);
        QVERIFY(!picker.button(15)->isChecked());
        QVERIFY(toggleAccessibly(picker.button(60)));
        QVERIFY(picker.button(60)->isChecked());
        QCOMPARE(picker.value(), 60);
        QCOMPARE(changed.size(), 1);
        picker.setValue(30);
        QCOMPARE(changed.size(), 2);
        const QList<QAbstractButton*> buttons(picker.buttons().cbegin(), picker.buttons().cend());
        QCOMPARE(checkedCount(buttons), 1);
        QVERIFY(picker.button(30)->isChecked());
    }

private:
    QTemporaryDir m_dir;
};

QTEST_MAIN(TestSwitches)
#include "tst_uikit_switches.moc"
