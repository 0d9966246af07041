// The toggle switch offscreen: a user's flip animates along the overshooting curve, code jumps,
// disabled switches ignore clicks and paint faded, and a theme change repaints.
#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "ui/kit/FocusRing.h"
#include "ui/kit/PillToggle.h"
#include "ui/kit/ToggleSwitch.h"
#include "ui/kit/UiStyle.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QVariantAnimation>
#include <QtTest>

using namespace orvanta;

namespace
{

// The widget's own painting on a transparent picture, without any background.
QImage paintAlone(QWidget& widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

} // namespace

class TestToggle : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        Singleton<ConfigManager>::instance().load(m_dir.filePath(QStringLiteral("config.ini")));
    }

    void freshSwitch()
    {
        ToggleSwitch toggle;
        QVERIFY(toggle.isCheckable());
        QVERIFY(!toggle.isChecked());
        QCOMPARE(toggle.size(), QSize(36, 20));
        QCOMPARE(toggle.sizeHint(), QSize(36, 20));
        QCOMPARE(toggle.minimumSizeHint(), QSize(36, 20));
        QCOMPARE(toggle.position(), 0.0);
    }

    void clickAnimatesWithOvershoot()
    {
        ToggleSwitch toggle;
        toggle.show();
        QVERIFY(QTest::qWaitForWindowExposed(&toggle));
        auto* animation = toggle.findChild<QVariantAnimation*>();
        QVERIFY(animation);
        QList<double> samples;
        connect(animation, &QVariantAnimation::valueChanged, this, [&] { samples.append(toggle.position()); });
        QSignalSpy toggled(&toggle, &ToggleSwitch::toggled);
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(&toggle, Qt::LeftButton);
        QCOMPARE(toggled.size(), 1);
        QCOMPARE(toggled.at(0).at(0).toBool(), true);
        QVERIFY(toggle.isChecked());
        QVERIFY(toggle.position() < 0.5); // not there yet: moving
        QTRY_COMPARE_WITH_TIMEOUT(animation->state(), QAbstractAnimation::Stopped, 2000);
        QVERIFY2(clock.elapsed() >= 170, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(toggle.position(), 1.0);
        QVERIFY(samples.size() >= 3);
        QVERIFY2(*std::max_element(samples.cbegin(), samples.cend()) > 1.0,
            qPrintable(QStringLiteral("no overshoot in %1 samples").arg(samples.size())));
    }

    void secondFlipStartsWhereTheKnobIs()
    {
        ToggleSwitch toggle;
        toggle.show();
        QVERIFY(QTest::qWaitForWindowExposed(&toggle));
        auto* animation = toggle.findChild<QVariantAnimation*>();
        // The second click lands while the knob is under way (between two animation steps).
        double where = -1;
        connect(animation, &QVariantAnimation::valueChanged, this, [&] {
            if (where < 0 && toggle.position() > 0.2) {
                where = toggle.position();
                QMetaObject::invokeMethod(
                    this, [&] { QTest::mouseClick(&toggle, Qt::LeftButton); }, Qt::QueuedConnection);
            }
        });
        QTest::mouseClick(&toggle, Qt::LeftButton);
        QTRY_VERIFY(where > 0 && !toggle.isChecked());
        QCOMPARE(animation->startValue().toDouble(), where);
        QCOMPARE(animation->endValue().toDouble(), 0.0);
        QTRY_COMPARE_WITH_TIMEOUT(toggle.position(), 0.0, 2000);
    }

    void codeJumps()
    {
        ToggleSwitch toggle;
        toggle.show();
        QSignalSpy toggled(&toggle, &ToggleSwitch::toggled);
        toggle.setChecked(true);
        QCOMPARE(toggle.position(), 1.0);
        toggle.setChecked(false);
        QCOMPARE(toggle.position(), 0.0);
        QCOMPARE(toggled.size(), 2);
        QCOMPARE(toggled.last().at(0).toBool(), false);
        // During a user's flip, code snaps the knob and stops the run.
        QTest::mouseClick(&toggle, Qt::LeftButton);
        QTRY_VERIFY(toggle.position() > 0.2);
        toggle.setChecked(false);
        QCOMPARE(toggle.position(), 0.0);
        QCOMPARE(toggled.size(), 4);
        QTest::qWait(250);
        QCOMPARE(toggle.position(), 0.0);
        toggle.toggle();
        QCOMPARE(toggle.position(), 1.0);
    }

    void disabledIgnoresClicksAndFades()
    {
        ToggleSwitch toggle;
        toggle.show();
        QVERIFY(QTest::qWaitForWindowExposed(&toggle));
        // The track at (28, 10) of an unchecked switch: opaque, then 45 % when disabled.
        QCOMPARE(qAlpha(paintAlone(toggle).pixel(28, 10)), 255);
        toggle.setEnabled(false);
        QSignalSpy toggled(&toggle, &ToggleSwitch::toggled);
        QTest::mouseClick(&toggle, Qt::LeftButton);
        QVERIFY(!toggle.isChecked());
        QCOMPARE(toggled.size(), 0);
        QVERIFY(qAbs(qAlpha(paintAlone(toggle).pixel(28, 10)) - 115) <= 2);

        PillToggle pill;
        pill.setEnabled(false);
        QVERIFY(qAbs(qAlpha(paintAlone(pill).pixel(30, 11)) - 115) <= 2);
    }

    void themeChangeRepaints()
    {
        ToggleSwitch toggle;
        toggle.setChecked(true);
        toggle.show();
        QVERIFY(QTest::qWaitForWindowExposed(&toggle));
        UiStyle::setMode(ThemeMode::Light);
        QCOMPARE(paintAlone(toggle).pixelColor(27, 10).name().toUpper(), QStringLiteral("#FFFFFF"));
        int paints = 0;
        struct Filter : QObject {
            int* n;
            bool eventFilter(QObject*, QEvent* e) override
            {
                *n += e->type() == QEvent::Paint;
                return false;
            }
        } filter;
        filter.n = &paints;
        toggle.installEventFilter(&filter);
        UiStyle::setMode(ThemeMode::Dark);
        QTRY_VERIFY(paints > 0);
        QCOMPARE(paintAlone(toggle).pixelColor(27, 10).name().toUpper(), QStringLiteral("#1B1E23"));
        UiStyle::setMode(ThemeMode::Light);
    }

    void focusRingFollowsTheSwitchOutsideIt()
    {
        QWidget window;
        window.resize(200, 100);
        auto* other = new QLineEdit(&window); // first in the focus chain: it takes the focus
        other->move(100, 20);
        auto* toggle = new ToggleSwitch(&window);
        toggle->move(20, 20);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        auto* ring = window.findChild<FocusRing*>();
        QVERIFY(ring);
        QVERIFY(!ring->isVisible());

        toggle->setFocus(Qt::TabFocusReason);
        QVERIFY(ring->isVisible());
        QCOMPARE(ring->geometry(), QRect(18, 18, 40, 24)); // two pixels beyond the track
        // Its pixels lie outside the switch: the switch alone paints as without focus.
        QImage withFocus = paintAlone(*toggle);
        toggle->move(30, 40);
        QCOMPARE(ring->geometry(), QRect(28, 38, 40, 24));
        const QImage shot = window.grab().toImage();
        const QColor ringColor = shot.pixelColor(30 + 18, 38);
        QVERIFY2(ringColor.rgb() != shot.pixelColor(30 + 18, 39).rgb(), qPrintable(ringColor.name()));
        other->setFocus(Qt::TabFocusReason);
        QVERIFY(!ring->isVisible());
        QCOMPARE(paintAlone(*toggle), withFocus);
        toggle->setFocus(Qt::TabFocusReason);
        toggle->hide();
        QVERIFY(!ring->isVisible());

        // A switch built without a parent takes its ring along into the parent it gets.
        auto* adopted = new ToggleSwitch;
        QWidget holder;
        adopted->setParent(&holder);
        QCOMPARE(holder.findChild<FocusRing*>()->parentWidget(), &holder);
        delete toggle;
        QTRY_COMPARE(window.findChildren<FocusRing*>().size(), 0);
    }

    void pillToggle()
    {
        PillToggle pill;
        QCOMPARE(pill.size(), QSize(38, 22));
        QCOMPARE(pill.focusPolicy(), Qt::TabFocus); // reached by Tab, not taken by a click
        pill.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pill));
        QSignalSpy toggled(&pill, &PillToggle::toggled);
        // The whole pill is clickable, up to its far corners.
        QTest::mouseClick(&pill, Qt::LeftButton, {}, QPoint(37, 21));
        QVERIFY(pill.isChecked());
        QTest::mouseClick(&pill, Qt::LeftButton, {}, QPoint(0, 0));
        QVERIFY(!pill.isChecked());
        QCOMPARE(toggled.size(), 2);
        pill.clearFocus(); // alone in its window, it had the focus when the window came up
        QTest::mouseClick(&pill, Qt::LeftButton, {}, QPoint(36, 1));
        QVERIFY(pill.isChecked());
        QVERIFY(!pill.hasFocus()); // a click does not take the keyboard
    }

private:
    QTemporaryDir m_dir;
};

QTEST_MAIN(TestToggle)
#include "tst_uikit_toggle.moc"
