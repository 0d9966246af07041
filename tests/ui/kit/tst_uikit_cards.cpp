// Setting cards, rows, inline boxes and the segmented picker offscreen.
#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "ui/kit/PillToggle.h"
#include "ui/kit/SegmentedPicker.h"
#include "ui/kit/SettingCard.h"
#include "ui/kit/ToggleSwitch.h"
#include "ui/kit/UiStyle.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

using namespace orvanta;

// Builds setting cards, rows, inline boxes and segmented pickers, and checks them from several
// sides: style sheet text, grabbed pixels, resolved palettes and fonts, emitted signals and the
// accessibility tree. Most slots build their own widgets and stand alone, but the configuration
// and the theme mode are shared by the whole process. Many expected colours are the light theme's
// hex values, so a slot that switches the mode goes back to light at its end. Controls are made
// without a parent and handed to a row or layout, which then owns them.
class TestCards : public QObject
{
    Q_OBJECT
private slots:
    // Loads the configuration from an empty temporary directory before a card exists, so the theme
    // starts from defaults and not from the settings of the user running the test.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        Singleton<ConfigManager>::instance().load(m_dir.filePath(QStringLiteral("config.ini")));
    }

    // Pins the generated sheet as text. The object name and the three part names become its
    // selectors, so a row, cap or box that didn't carry its given name would go unstyled.
    void cardSheetNamesItsParts()
    {
        SettingCardNames names;
        names.row = QStringLiteral("r");
        names.cap = QStringLiteral("c");
        names.inlineBox = QStringLiteral("b");
        SettingCard card(nullptr, QStringLiteral("myCard"), names);
        QCOMPARE(card.objectName(), QStringLiteral("myCard"));
        // The light rules, then the same for the windows marked dark, so a switch leaves it.
        QVERIFY2(card.styleSheet().startsWith(
            QStringLiteral("QFrame#myCard { background:#FFFFFF; border:1px solid #D9DCE1; border-radius:12px; }"
                           "QWidget#r, QWidget#c, QWidget#b { background:transparent; }"
                           "QWidget[cardTransparent=\"true\"] { background:transparent; border:none; }"
                           "QLabel { background:transparent; border:none; }"
                           "QLabel[settingRowPart=\"icon\"] { background:#EEF0F2; border-radius:6px; }"
                           "QLabel[settingRowPart=\"title\"] { color:#16181D; font-size:14px; }"
                           "QLabel[settingRowPart=\"subtitle\"] { color:#61676F; font-size:12px; }")),
            qPrintable(card.styleSheet()));
        // Only the dark surface colour is looked for, as the light part above already fixes the
        // form of the rules. Both sets sit in one sheet, so a theme switch needs no new text.
        QVERIFY(card.styleSheet().contains(QStringLiteral("background:%1").arg(UiStyle::darkPalette().surface)));
        const QMargins margins = card.contentLayout()->contentsMargins();
        QCOMPARE(margins, QMargins(16, 2, 16, 10));
        // The fields are icon, title, subtitle, trailing control and title colour. An empty
        // subtitle and a null control leave those parts out, and an empty colour leaves the title
        // to the card's sheet.
        SettingRow* row = card.addRow({ IconFactory::Mic, QStringLiteral("麦克风"), {}, nullptr, {} });
        QCOMPARE(row->objectName(), QStringLiteral("r"));
        QCOMPARE(card.rows(), QList<SettingRow*> { row });
        card.addCap(IconFactory::Video, QStringLiteral("录制"));
        QCOMPARE(card.capRow()->objectName(), QStringLiteral("c"));
    }

    // Compares a marked and an unmarked button in a rendered card, since the sheet's text alone
    // wouldn't show that its property selector takes effect.
    void markedWidgetsLoseTheirBackground()
    {
        SettingCard card(nullptr, QStringLiteral("card"));
        card.resize(300, 120);
        auto* plain = new QPushButton(QStringLiteral("普通"));
        auto* marked = new QPushButton(QStringLiteral("透明"));
        // Sets the dynamic property that the card's sheet selects on. It is set before the button
        // is shown, because Qt doesn't restyle a polished widget when a property used in a
        // selector changes.
        markCardTransparent(marked);
        // Null is accepted and ignored.
        markCardTransparent(nullptr);
        QCOMPARE(marked->property("cardTransparent").toBool(), true);
        card.contentLayout()->addWidget(plain);
        card.contentLayout()->addWidget(marked);
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        const QImage shot = card.grab().toImage();
        // Samples 3 px in from the left edge at half height, which is clear of the button's
        // centred text and shows its background.
        const QPoint inMarked = marked->geometry().topLeft() + QPoint(3, marked->height() / 2);
        const QPoint inPlain = plain->geometry().topLeft() + QPoint(3, plain->height() / 2);
        QCOMPARE(shot.pixelColor(inMarked).name().toUpper(), QStringLiteral("#FFFFFF"));
        QVERIFY(shot.pixelColor(inPlain).name().toUpper() != QStringLiteral("#FFFFFF"));
        // The card itself: surface inside, border at the edge.
        QCOMPARE(shot.pixelColor(4, 60).name().toUpper(), QStringLiteral("#FFFFFF"));
        // Row 60 is half of the 120 px height, far from the 12 px rounded corners. There x = 0
        // hits the 1 px border, while x = 4 lies past it and still inside the 16 px left margin,
        // where no content is drawn.
        QCOMPARE(shot.pixelColor(0, 60).name().toUpper(), QStringLiteral("#D9DCE1"));
    }

    // A card that leaves its looks to its window: no sheet of its own, and in a window carrying
    // windowStyleSheet it paints exactly like a card with its own sheet, rows, caps and marked
    // widgets included, in both themes.
    void windowStyledCardLooksLikeASelfStyledOne_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("light") << QStringLiteral("light");
        QTest::newRow("dark") << QStringLiteral("dark");
    }

    void windowStyledCardLooksLikeASelfStyledOne()
    {
        QFETCH(QString, mode);
        // Set before the cards are built, so that both renderings below are made in the same mode.
        Singleton<ConfigManager>::instance().setValue(QStringLiteral("ui/themeMode"), mode);
        // Builds the same window each time and returns its picture, so the names and the window's
        // sheet are the only inputs that differ. It gives a null image if the window is never
        // exposed.
        const auto render = [](const SettingCardNames& names, const QString& windowSheet) {
            QWidget window;
            window.setStyleSheet(windowSheet);
            auto* layout = new QVBoxLayout(&window);
            auto* card = new SettingCard(&window, QStringLiteral("someCard"), names);
            layout->addWidget(card);
            card->addCap(IconFactory::Video, QStringLiteral("录制"));
            card->addCap(IconFactory::Info, QStringLiteral("说明"), QStringLiteral("#2F5D8C"));
            card->addRow({ IconFactory::Mic, QStringLiteral("麦克风"), QStringLiteral("说明文字"), new QPushButton(QStringLiteral("按钮")), {} });
            auto* marked = new QPushButton(QStringLiteral("透明"));
            markCardTransparent(marked);
            card->contentLayout()->addWidget(marked);
            // The box takes its object name from the same names as the card, so that the sheet's
            // selector for inline boxes matches it.
            card->contentLayout()->addWidget(makeSettingInlineBox({ new QLabel(QStringLiteral("框")) }, names.inlineBox));
            // A fixed size, because images of different sizes never compare equal.
            window.resize(420, 260);
            window.show();
            if (!QTest::qWaitForWindowExposed(&window))
                return QImage();
            return window.grab().toImage();
        };
        // Both sets of names keep their defaults and differ only in sheetFromWindow, so a
        // difference in the pictures can't come from the selectors.
        SettingCardNames own;
        SettingCardNames fromWindow;
        fromWindow.sheetFromWindow = true;
        {
            SettingCard bare(nullptr, QStringLiteral("bare"), fromWindow);
            QVERIFY(bare.styleSheet().isEmpty());
            // Caps follow the flag too: the label carries no sheet of its own and must get its
            // colour from the window.
            QVERIFY(bare.addCap(IconFactory::Video, QStringLiteral("录制"))->styleSheet().isEmpty());
        }
        const QImage selfStyled = render(own, QString());
        const QImage windowStyled = render(fromWindow, SettingCard::windowStyleSheet(fromWindow));
        // Two null images compare equal, so without this check a window that never appeared in
        // either rendering would pass.
        QVERIFY(!selfStyled.isNull());
        QCOMPARE(windowStyled, selfStyled);
        // And the card is really styled: surface inside, not the window's own background.
        const QImage unstyled = render(fromWindow, QString());
        // The counter-check: with neither a card sheet nor a window sheet the picture must differ,
        // or the equality above would hold without any styling.
        QVERIFY(unstyled != selfStyled);
        // The mode is shared by the process, and later slots compare against light colours.
        Singleton<ConfigManager>::instance().setValue(QStringLiteral("ui/themeMode"), QStringLiteral("light"));
    }

    // Follows header rows from none to two: each addCap() appends a new row, and capRow() and
    // addCapTrailing() then work on the newest one.
    void capRows()
    {
        SettingCard card(nullptr, QStringLiteral("card"));
        auto* early = new QPushButton;
        card.addCapTrailing(early); // no header row yet: nothing
        // With no header row the card doesn't take the button. It stays without a parent, so the
        // test still owns it and must delete it.
        QCOMPARE(early->parent(), nullptr);
        delete early;
        card.addCapTrailing(nullptr);

        QLabel* first = card.addCap(IconFactory::Video, QStringLiteral("录制"));
        QWidget* firstRow = card.capRow();
        QCOMPARE(first->text(), QStringLiteral("录制"));
        QVERIFY(first->styleSheet().contains(UiStyle::palette().muted)); // empty colour: muted
        QLabel* second = card.addCap(IconFactory::Info, QStringLiteral("说明"), QStringLiteral("#2F5D8C"));
        // A given colour goes into the label's own sheet in place of the muted default.
        QVERIFY(second->styleSheet().contains(QStringLiteral("color:#2F5D8C;")));
        QVERIFY(card.capRow() != firstRow);
        auto* trailing = new QPushButton;
        card.addCapTrailing(trailing);
        QCOMPARE(trailing->parentWidget(), card.capRow());
        // After the stretch: the last item of the second header row.
        auto* layout = card.capRow()->layout();
        QCOMPARE(layout->itemAt(layout->count() - 1)->widget(), trailing);
        // The header rows stack in the order they were added, the first at index 0 and the newest
        // below it.
        QCOMPARE(card.contentLayout()->indexOf(firstRow), 0);
        QCOMPARE(card.contentLayout()->indexOf(card.capRow()), 1);
    }

    void rowsShowTitleSubtitleAndTrailing()
    {
        // The card's sheet styles its rows' labels, as they come out polished and painted.
        SettingCard card(nullptr, QStringLiteral("rowsCard"));
        SettingRow& plain = *card.addRow({ IconFactory::Mic, QStringLiteral("麦克风"), {}, nullptr, {} });
        QVERIFY(!plain.subtitleLabel());
        QVERIFY(!plain.trailing());
        // The card is never shown, so its sheet has to be resolved by hand. This polishes the
        // children as well, after which the labels' palettes and fonts hold the styled values.
        card.ensurePolished();
        QCOMPARE(plain.titleLabel()->palette().color(QPalette::WindowText), QColor(QStringLiteral("#16181D")));
        QCOMPARE(plain.titleLabel()->font().pixelSize(), 14);
        QCOMPARE(plain.iconLabel()->size(), QSize(32, 32));
        // The point (3, 16) is near the left edge at half height of the 32 px tile, away from its
        // 6 px corners and the icon in the middle, so it shows the tile's own colour.
        QCOMPARE(plain.iconLabel()->grab().toImage().pixelColor(3, 16), QColor(QStringLiteral("#EEF0F2")));

        auto* button = new QPushButton;
        SettingRow& full = *card.addRow({ IconFactory::Trash, QStringLiteral("回收站"), QStringLiteral("永久删除"),
            button, QStringLiteral("#9E2430") });
        QVERIFY(full.subtitleLabel());
        QCOMPARE(full.subtitleLabel()->text(), QStringLiteral("永久删除"));
        QVERIFY(full.subtitleLabel()->wordWrap());
        // The first polishing came before this row existed, so the new row needs its own.
        full.ensurePolished();
        // The row's own colour wins over the title colour from the card's sheet.
        QCOMPARE(full.titleLabel()->palette().color(QPalette::WindowText), QColor(QStringLiteral("#9E2430")));
        QCOMPARE(full.subtitleLabel()->palette().color(QPalette::WindowText), QColor(UiStyle::palette().faint));
        QCOMPARE(full.subtitleLabel()->font().pixelSize(), 12);
        QCOMPARE(full.trailing(), button);
        // The row becomes the control's parent and so deletes it later.
        QCOMPARE(button->parentWidget(), &full);
        QVERIFY(button->accessibleName().isEmpty()); // not a kind that takes the title
    }

    // A row gives its title as accessible name to combo boxes, pill toggles, line edits, spin
    // boxes and sliders, directly or within an inline box. A name that is already set is kept. The
    // rows here stand without a card, which shows that the row does this by itself.
    void trailingControlsTakeTheRowTitle()
    {
        const QString title = QStringLiteral("画质");
        auto* combo = new QComboBox;
        SettingRow comboRow({ IconFactory::Video, title, {}, combo, {} });
        QCOMPARE(combo->accessibleName(), title);
        auto* pill = new PillToggle;
        SettingRow pillRow({ IconFactory::Video, title, {}, pill, {} });
        QCOMPARE(pill->accessibleName(), title);

        auto* named = new QComboBox;
        named->setAccessibleName(QStringLiteral("已有名字"));
        SettingRow namedRow({ IconFactory::Video, title, {}, named, {} });
        QCOMPARE(named->accessibleName(), QStringLiteral("已有名字"));

        auto* boxed = new QComboBox;
        auto* edit = new QLineEdit;
        auto* spin = new QSpinBox;
        auto* slider = new QSlider;
        auto* label = new QLabel(QStringLiteral("秒"));
        auto* keeps = new QLineEdit;
        keeps->setAccessibleName(QStringLiteral("路径"));
        // The null entry is skipped: seven entries go in and the layout ends up with six items.
        QWidget* box
            = makeSettingInlineBox({ boxed, edit, nullptr, spin, slider, label, keeps }, QStringLiteral("inline"));
        QCOMPARE(box->objectName(), QStringLiteral("inline"));
        // The box has no parent until a row takes it, so one that is never handed over stays with
        // the caller.
        QCOMPARE(box->parent(), nullptr);
        QCOMPARE(box->layout()->count(), 6);
        QCOMPARE(box->layout()->spacing(), 8);
        // The row looks through the box to the controls inside; the box itself and its plain label
        // are left without a name.
        SettingRow boxRow({ IconFactory::Video, title, {}, box, {} });
        // The casts give the entries one common type, which the braced list needs in order to be
        // deduced.
        for (QWidget* w : { static_cast<QWidget*>(boxed), static_cast<QWidget*>(edit), static_cast<QWidget*>(spin),
                 static_cast<QWidget*>(slider) })
            QCOMPARE(w->accessibleName(), title);
        QCOMPARE(keeps->accessibleName(), QStringLiteral("路径"));
        QVERIFY(label->accessibleName().isEmpty());
        QVERIFY(box->accessibleName().isEmpty());
    }

    void pickerShowsValuesAndStartsAtTheFirst()
    {
        SegmentedPicker picker({ 15, 30, 60 });
        QCOMPARE(picker.buttons().size(), 3);
        QStringList texts;
        for (QPushButton* b : picker.buttons()) {
            texts << b->text();
            QCOMPARE(b->objectName(), QStringLiteral("segmentedPickerOption"));
        }
        // One Tab stop: the selected segment.
        QCOMPARE(picker.button(15)->focusPolicy(), Qt::TabFocus);
        // The other segments take no focus, so Tab passes the picker in one step; within it the
        // arrow keys move the selection.
        QCOMPARE(picker.button(30)->focusPolicy(), Qt::NoFocus);
        QCOMPARE(texts, (QStringList { "15", "30", "60" }));
        QCOMPARE(picker.value(), 15);
        QVERIFY(picker.button(15)->isChecked());
        QVERIFY(!picker.button(30)->isChecked());
        // Construction went through setValue(15): the value already counts as set.
        QSignalSpy changed(&picker, &SegmentedPicker::valueChanged);
        picker.setValue(15);
        QCOMPARE(changed.size(), 0);
        // Asking for a value that has no segment gives null and, unlike setValue(), doesn't add
        // one.
        QCOMPARE(picker.button(99), nullptr);

        // The function shapes the text only. Segments are still found by their number, here 5.
        SegmentedPicker labelled({ 3, 5 }, [](int v) { return QStringLiteral("%1 秒").arg(v); });
        QCOMPARE(labelled.button(5)->text(), QStringLiteral("5 秒"));
        SegmentedPicker empty({});
        // With no options there is nothing to select, and value() gives 0, so 0 alone doesn't
        // prove that such a segment exists.
        QCOMPARE(empty.value(), 0);
        QVERIFY(empty.buttons().isEmpty());
    }

    void setValueAddsMissingSegments()
    {
        SegmentedPicker picker({ 15, 30, 60 });
        QSignalSpy changed(&picker, &SegmentedPicker::valueChanged);
        // 24 is not among the options, so a segment is created for it. It goes to the end and
        // isn't sorted in between 15 and 30.
        picker.setValue(24);
        QCOMPARE(picker.buttons().size(), 4);
        QCOMPARE(picker.buttons().last()->text(), QStringLiteral("24"));
        // The number is kept as a property on the button, apart from its text, which a label
        // function may change.
        QCOMPARE(picker.buttons().last()->property("segValue").toInt(), 24);
        QVERIFY(picker.button(24)->isChecked());
        QVERIFY(!picker.button(15)->isChecked());
        // Adding the segment and selecting it count as one change, so listeners hear of it once.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(0).toInt(), 24);
        QCOMPARE(picker.value(), 24);
    }

    void clicksSelectOnlyOnChange()
    {
        SegmentedPicker picker({ 15, 30, 60 });
        picker.show();
        QVERIFY(QTest::qWaitForWindowExposed(&picker));
        QSignalSpy changed(&picker, &SegmentedPicker::valueChanged);
        // A click on the selected segment must neither uncheck it, as a plain checkable button
        // would, nor send a signal.
        QTest::mouseClick(picker.button(15), Qt::LeftButton);
        QCOMPARE(changed.size(), 0);
        QVERIFY(picker.button(15)->isChecked());
        QTest::mouseClick(picker.button(60), Qt::LeftButton);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(0).toInt(), 60);
        QVERIFY(picker.button(60)->isChecked());
        QVERIFY(!picker.button(15)->isChecked());
        // The same holds for a segment that was selected by a click and not at construction.
        QTest::mouseClick(picker.button(60), Qt::LeftButton);
        QCOMPARE(changed.size(), 1);
        QVERIFY(picker.button(60)->isChecked());
    }

    // The rows name the kinds of control; the test builds the matching widget itself, and "inline"
    // takes its final else branch.
    void rowTitleReachesScreenReaders_data()
    {
        QTest::addColumn<QString>("control");
        QTest::newRow("combo box") << "combo";
        QTest::newRow("toggle switch") << "switch";
        QTest::newRow("pill toggle") << "pill";
        QTest::newRow("segmented picker") << "picker";
        QTest::newRow("spin box in an inline box") << "inline";
    }

    // Each control of a card, as a screen reader finds it: the row title in its accessible name
    // or as its label.
    void rowTitleReachesScreenReaders()
    {
        QFETCH(QString, control);
        const QString title = QStringLiteral("画质");
        SettingCard card(nullptr, QStringLiteral("card"));
        QWidget* trailing = nullptr;
        QWidget* focusable = nullptr; // what takes the focus, and so the label
        SegmentedPicker* picker = nullptr;
        if (control == QLatin1String("combo")) {
            auto* combo = new QComboBox;
            combo->addItems({ QStringLiteral("高"), QStringLiteral("标准") });
            trailing = focusable = combo;
        } else if (control == QLatin1String("switch")) {
            trailing = focusable = new ToggleSwitch;
        } else if (control == QLatin1String("pill")) {
            trailing = focusable = new PillToggle;
        } else if (control == QLatin1String("picker")) {
            picker = new SegmentedPicker({ 15, 30, 60 });
            trailing = picker;
            // The picker as a whole isn't what takes the focus. Its selected segment does, which
            // at the start is the first one.
            focusable = picker->button(15);
        } else {
            auto* spin = new QSpinBox;
            trailing = makeSettingInlineBox({ new QLabel(QStringLiteral("每")), spin }, QStringLiteral("inline"));
            focusable = spin;
        }
        SettingRow* row = card.addRow({ IconFactory::Video, title, {}, trailing, {} });
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));

        // As the title's buddy, the control is reported by Qt's accessibility layer as labelled by
        // the title.
        QCOMPARE(row->titleLabel()->buddy(), focusable);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(focusable ? focusable : trailing);
        QVERIFY(iface);
        QStringList labels;
        // The relations come as pairs of interface and relation kind; those asked for here are the
        // objects that label the control.
        for (const auto& [other, relation] : iface->relations(QAccessible::Label))
            labels << other->text(QAccessible::Name);
        const QString name = iface->text(QAccessible::Name);
        // Either way is enough: the title may be part of the control's own name or reach it
        // through a label.
        QVERIFY2(name.contains(title) || labels.contains(title),
            qPrintable(QStringLiteral("name \"%1\", labels \"%2\"").arg(name, labels.join(QLatin1Char('|')))));
        if (picker) {
            QCOMPARE(QAccessible::queryAccessibleInterface(picker)->text(QAccessible::Name), title);
            // A bare "15" would say nothing out of context, so a segment's name joins the row
            // title and its own text, while the picker alone carries the plain title.
            QCOMPARE(name, QStringLiteral("画质 15"));
            // The title was handed over before this segment existed, so the picker must keep it
            // for segments it adds later.
            picker->setValue(24); // a segment added later reads the same way
            QCOMPARE(QAccessible::queryAccessibleInterface(picker->button(24))->text(QAccessible::Name),
                QStringLiteral("画质 24"));
        }
    }

    // Walks the selection through the values by keyboard. Right and Down step forward, Left and Up
    // step back, and each step that changes the value sends one signal.
    void arrowKeysMoveThePickersSelection()
    {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* picker = new SegmentedPicker({ 15, 30, 60 });
        layout->addWidget(picker);
        window.show();
        // Waits for an active window and not just an exposed one, because hasFocus() is true only
        // in the active window.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QSignalSpy changed(picker, &SegmentedPicker::valueChanged);
        picker->button(15)->setFocus(Qt::TabFocusReason);
        QTest::keyClick(picker->button(15), Qt::Key_Right);
        QCOMPARE(picker->value(), 30);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(0).toInt(), 30);
        QVERIFY(picker->button(30)->isChecked() && !picker->button(15)->isChecked());
        // The focus and the one Tab stop go with the selection.
        QVERIFY(picker->button(30)->hasFocus());
        QCOMPARE(picker->button(30)->focusPolicy(), Qt::TabFocus);
        QCOMPARE(picker->button(15)->focusPolicy(), Qt::NoFocus);
        // Sent to button 30, since the last step moved the focus there; each key goes to the
        // segment that holds the focus at that time.
        QTest::keyClick(picker->button(30), Qt::Key_Down);
        QCOMPARE(picker->value(), 60);
        QTest::keyClick(picker->button(60), Qt::Key_Right); // the end: no wrap, no signal
        QCOMPARE(picker->value(), 60);
        // Two so far: 15 to 30 and 30 to 60. The key press at the end added none.
        QCOMPARE(changed.size(), 2);
        QTest::keyClick(picker->button(60), Qt::Key_Left);
        QTest::keyClick(picker->button(30), Qt::Key_Up);
        QCOMPARE(picker->value(), 15);
        // Two steps back, 60 to 30 and 30 to 15, bring the count from 2 to 4.
        QCOMPARE(changed.size(), 4);
        // Right to left: the right arrow goes back.
        picker->setLayoutDirection(Qt::RightToLeft);
        // Mirrored, the left arrow steps forward, so the value goes from 15 to 30.
        QTest::keyClick(picker->button(15), Qt::Key_Left);
        QCOMPARE(picker->value(), 30);
    }

    // One picker lives through both switches, so its segments must take up the new colour without
    // being built again.
    void disabledSegmentColourFollowsTheTheme()
    {
        UiStyle::setMode(ThemeMode::Light);
        SegmentedPicker picker({ 1, 2 });
        // Reads the button's sheet afresh on each call and cuts out the 7 characters after the
        // rule's start, the length of "#6C7279". If the rule is missing the result is empty and
        // the comparison fails.
        const auto disabledRule = [&] {
            const QString sheet = picker.button(1)->styleSheet();
            const QString rule = QStringLiteral("QPushButton:disabled { color:");
            const int at = sheet.indexOf(rule);
            return at < 0 ? QString() : sheet.mid(at + rule.size(), 7);
        };
        QCOMPARE(disabledRule(), QStringLiteral("#6C7279"));
        UiStyle::setMode(ThemeMode::Dark);
        QCOMPARE(disabledRule(), QStringLiteral("#747981"));
        // Going back checks the other direction and also leaves the shared mode light.
        UiStyle::setMode(ThemeMode::Light);
        QCOMPARE(disabledRule(), QStringLiteral("#6C7279"));
    }

private:
    // Keeps the directory with config.ini alive for the whole run and removes it with the test
    // object.
    QTemporaryDir m_dir;
};

QTEST_MAIN(TestCards)
#include "tst_uikit_cards.moc"
