// The global sheet, the button sheets and the button roles.
#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "ui/kit/UiStyle.h"

#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace orvanta;

namespace
{

// The one instance that setTheme writes to and that initTestCase loads from the temporary
// directory.
ConfigManager& config()
{
    return Singleton<ConfigManager>::instance();
}

// One block of the sheet: the text before its opening brace and the text after it, each trimmed
// and with runs of blanks reduced to one.
struct Rule {
    QString selectors;
    QString declarations;
};

// The sheet's rules in order, comments dropped and blanks collapsed.
QList<Rule> rulesOf(QString sheet)
{
    // The lazy match ends at the first closing mark, so two comments do not swallow the rules
    // between them, and the option lets a comment span lines.
    sheet.remove(QRegularExpression(QStringLiteral("/\\*.*?\\*/"), QRegularExpression::DotMatchesEverythingOption));
    QList<Rule> rules;
    // Splitting at closing braces is enough because style sheet rules do not nest. Blank text
    // after the last brace would otherwise become an extra rule and upset the count.
    for (const QString& chunk : sheet.split(QLatin1Char('}'), Qt::SkipEmptyParts)) {
        if (chunk.trimmed().isEmpty())
            continue;
        // For "QLabel { color: red; }" the chunk is "QLabel { color: red; ", which yields "QLabel"
        // and "color: red;".
        const int brace = chunk.indexOf(QLatin1Char('{'));
        rules.append({ chunk.left(brace).simplified(), chunk.mid(brace + 1).simplified() });
    }
    return rules;
}

// Writes both settings on every call, so a test does not inherit half of its theme from the one
// before. It sends no change notification; the tests ask for a new sheet afterwards instead.
void setTheme(bool dark, bool compact)
{
    config().setValue(QStringLiteral("ui/themeMode"), dark ? QStringLiteral("dark") : QStringLiteral("light"));
    config().setValue(QStringLiteral("ui/compactMode"), compact);
}

} // namespace

class TestStyleSheets : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void globalSheetRules();
    void globalSheetFollowsThemeAndCompactMode_data();
    void globalSheetFollowsThemeAndCompactMode();
    void everyImageExists_data();
    void everyImageExists();
    void buttonSheets_data();
    void buttonSheets();
    void unknownSizesAndRoles();
    void primaryVariants();
    void buttonRoleBindsOnce();
    void placeholders();

private:
    QTemporaryDir m_dir;
};

void TestStyleSheets::initTestCase()
{
    QVERIFY(m_dir.isValid());
    config().load(m_dir.filePath(QStringLiteral("config.ini")));
}

void TestStyleSheets::globalSheetRules()
{
    setTheme(false, false);
    const QList<Rule> rules = rulesOf(UiStyle::globalStyleSheet());
    // The checks below address rules by position, and so do those in
    // globalSheetFollowsThemeAndCompactMode. Inserting or removing a rule shifts every later
    // index, so the count and both tests have to be adjusted together.
    QCOMPARE(rules.size(), 95);
    // Order carries meaning where specificity is equal: labels after widgets, tool tips after labels.
    QCOMPARE(rules.at(0).selectors, QStringLiteral("QWidget"));
    // Sliders too, so they show the surface of the card or group box they sit on.
    QCOMPARE(rules.at(1).selectors, QStringLiteral("QLabel, QCheckBox, QRadioButton, QSlider"));
    QCOMPARE(rules.at(2).selectors, QStringLiteral("QToolTip"));
    // Whole declaration blocks are compared, so a changed order of properties fails as well as a
    // changed value.
    QCOMPARE(rules.at(0).declarations,
        QStringLiteral("background: #F7F8F9; color: #16181D; selection-background-color: #FDE7B0; "
                       "selection-color: #16181D;"));
    QCOMPARE(rules.at(2).declarations,
        QStringLiteral("background: #FFFFFF; color: #16181D; border: 1px solid #D9DCE1; border-radius: 6px; "
                       "padding-top: 2px; padding-bottom: 2px; padding-left: 6px; padding-right: 6px; "
                       "font-size: 12px;"));
    QCOMPARE(rules.at(68).selectors, QStringLiteral("QGroupBox[title=\"\"]"));
    // The list selection leaves the calendar's day table (a QTableView) to its own rule.
    QCOMPARE(rules.at(73).selectors,
        QStringLiteral("QListWidget::item:selected, QTreeWidget::item:selected, QListView::item:selected, "
                       "QTableWidget::item:selected"));
    QCOMPARE(rules.at(94).selectors, QStringLiteral("QAbstractScrollArea::corner"));
    // Disabled indicators come after the hover rules.
    const auto indexOf = [&rules](const QString& selectorStart) {
        for (int i = 0; i < rules.size(); ++i) {
            if (rules.at(i).selectors.startsWith(selectorStart))
                return i;
        }
        return -1;
    };
    // When a box is both hovered and disabled, both rules match with equal weight and the later
    // one wins, so the disabled look must follow.
    QVERIFY(indexOf(QStringLiteral("QCheckBox::indicator:checked:hover"))
        < indexOf(QStringLiteral("QCheckBox::indicator:checked:disabled")));
    QVERIFY(indexOf(QStringLiteral("QRadioButton::indicator:checked:hover"))
        < indexOf(QStringLiteral("QRadioButton::indicator:checked:disabled")));
    // Every placeholder was filled.
    QVERIFY(!UiStyle::globalStyleSheet().contains(QRegularExpression(QStringLiteral("%\\w+%"))));
}

// Focus colour depends on the theme, padding and item height on compact mode. The first two rows
// change both settings at once; the third mixes them, which shows that neither setting affects the
// other's values.
void TestStyleSheets::globalSheetFollowsThemeAndCompactMode_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<bool>("compact");
    QTest::addColumn<QString>("menuPadding");
    QTest::addColumn<QString>("itemMinHeight");
    QTest::addColumn<QString>("focus");
    QTest::newRow("light, normal") << false << false << "6px 24px 6px 12px"
                                   << "32px"
                                   << "#D17F00";
    QTest::newRow("dark, compact") << true << true << "4px 20px 4px 10px"
                                   << "26px"
                                   << "#F5A524";
    QTest::newRow("light, compact") << false << true << "4px 20px 4px 10px"
                                    << "26px"
                                    << "#D17F00";
}

void TestStyleSheets::globalSheetFollowsThemeAndCompactMode()
{
    QFETCH(bool, dark);
    QFETCH(bool, compact);
    QFETCH(QString, menuPadding);
    QFETCH(QString, itemMinHeight);
    QFETCH(QString, focus);
    setTheme(dark, compact);
    const QString sheet = UiStyle::globalStyleSheet();
    const QList<Rule> rules = rulesOf(sheet);
    QCOMPARE(rules.at(8).selectors, QStringLiteral("QMenu::item"));
    // The semicolon closes the comparison, so a longer padding value that merely starts the same
    // way does not pass.
    QVERIFY(rules.at(8).declarations.startsWith(QStringLiteral("padding: ") + menuPadding + QLatin1Char(';')));
    QCOMPARE(rules.at(71).declarations, QStringLiteral("min-height: ") + itemMinHeight + QLatin1Char(';'));
    QCOMPARE(rules.at(20).declarations, QStringLiteral("border-color: ") + focus + QLatin1Char(';'));
    // The focus colour comes back here as a fill, so it is filled into the expected text, while
    // the next rule keeps one colour in both themes.
    QCOMPARE(rules.at(84).declarations,
        QStringLiteral("background: %1; width: 14px; margin: -5px 0; border-radius: 7px;").arg(focus));
    QCOMPARE(rules.at(85).declarations, QStringLiteral("background: #FCCB4F;"));

    // Captures whatever stands between the parentheses, so the paths are expected without quotes.
    const QRegularExpression url(QStringLiteral("url\\(([^)]*)\\)"));
    int urls = 0;
    for (auto it = url.globalMatch(sheet); it.hasNext(); ++urls) {
        const QString path = it.next().captured(1);
        // Comparing with `dark` checks both directions: in the dark theme every path must end in
        // -dark.svg, and in the light theme none may.
        QVERIFY2(path.endsWith(QLatin1String("-dark.svg")) == dark, qPrintable(path));
    }
    // Also guards the loop itself, which would pass without checking anything if the pattern
    // stopped matching.
    QCOMPARE(urls, 25);
}

void TestStyleSheets::everyImageExists_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

// Runs once per theme because the two themes name different image files. A missing image would
// otherwise go unnoticed, since Qt only leaves the picture out.
void TestStyleSheets::everyImageExists()
{
    QFETCH(bool, dark);
    setTheme(dark, false);
    const QRegularExpression url(QStringLiteral("url\\(([^)]*)\\)"));
    for (auto it = url.globalMatch(UiStyle::globalStyleSheet()); it.hasNext();) {
        const QString path = it.next().captured(1);
        // QFile::exists accepts resource paths as well as files on disk, so compiled-in images are
        // found too.
        QVERIFY2(QFile::exists(path), qPrintable(path));
    }
}

// Role and size travel as int and are cast back in buttonSheets. Each part is a fragment that must
// occur in the sheet, so a row pins down only what it lists and leaves the rest open.
void TestStyleSheets::buttonSheets_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<int>("role");
    QTest::addColumn<int>("size");
    QTest::addColumn<QStringList>("parts");
    // Heights in the sheet exclude the border: 22 pixels plus 1 above and 1 below make a 24-pixel
    // button. The transparent border keeps that size the same when the disabled rule gives it a
    // visible colour.
    QTest::newRow("ghost small")
        << false << int(ButtonRole::Ghost) << int(ButtonSize::Small)
        << QStringList { "QPushButton { background: transparent; color: #50565F; border: 1px solid transparent; "
                         "border-radius: 8px; min-height: 22px; max-height: 22px; font-size: 12px; font-weight: 400; "
                         "padding-top: 0; padding-bottom: 0; padding-left: 8px; padding-right: 8px; }",
               "QPushButton:hover { background: rgba(22,24,29,0.05); border-color: transparent; color: #16181D; }",
               "QPushButton:pressed { background: rgba(22,24,29,0.09); }",
               "QPushButton:disabled { background: #EEF0F2; color: #61676F; border-color: #D9DCE1; }" };
    // The border is the pressed colour made translucent: #D17F00 is 209, 127, 0. By the same sum
    // as above, the 28-pixel content height gives a button of 30.
    QTest::newRow("primary medium")
        << false << int(ButtonRole::Primary) << int(ButtonSize::Medium)
        << QStringList { "background: #FBBF24; color: #16181D; border: 1px solid rgba(209,127,0,0.42); "
                         "border-radius: 8px; min-height: 28px; max-height: 28px; font-size: 13px; font-weight: 700; "
                         "padding-top: 0; padding-bottom: 0; padding-left: 12px; padding-right: 12px;",
               "QPushButton:hover { background: #FCCB4F; border-color: rgba(209,127,0,0.42); color: #16181D; }",
               "QPushButton:pressed { background: #D17F00; }" };
    QTest::newRow("record xlarge, dark")
        << true << int(ButtonRole::Record) << int(ButtonSize::XLarge)
        << QStringList { "background: #FF5A4A; color: #16181D; border: 1px solid transparent; border-radius: 10px; "
                         "min-height: 42px; max-height: 42px; font-size: 14px; font-weight: 700; padding-top: 0; "
                         "padding-bottom: 0; padding-left: 20px; padding-right: 20px;",
               "QPushButton:disabled { background: #111316; color: #959BA4; border-color: #2E333A; }" };
    // Two fragments cover the main rule, skipping the vertical padding between them.
    QTest::newRow("secondary large")
        << false << int(ButtonRole::Secondary) << int(ButtonSize::Large)
        << QStringList { "background: #FFFFFF; color: #16181D; border: 1px solid #D9DCE1; border-radius: 8px; "
                         "min-height: 34px; max-height: 34px; font-size: 14px; font-weight: 400;",
               "padding-left: 16px; padding-right: 16px;",
               "QPushButton:hover { background: #EEF0F2; border-color: #C4C9D0; color: #16181D; }",
               "QPushButton:pressed { background: #E4E7EB; }" };
    // The hover fill is the text colour at 14 %: #F27D84 is 242, 125, 132. The border takes the
    // same colour at full strength.
    QTest::newRow("danger, dark")
        << true << int(ButtonRole::Danger) << int(ButtonSize::Medium)
        << QStringList { "background: #1B1E23; color: #F27D84; border: 1px solid #2E333A;",
               "QPushButton:hover { background: rgba(242,125,132,0.14); border-color: #F27D84; color: #F27D84; }" };
}

void TestStyleSheets::buttonSheets()
{
    QFETCH(bool, dark);
    QFETCH(int, role);
    QFETCH(int, size);
    QFETCH(QStringList, parts);
    setTheme(dark, false);
    const QString sheet = UiStyle::buttonStyleSheet(ButtonRole(role), ButtonSize(size));
    // The loop stops at the first missing fragment and prints the whole sheet, so the actual text
    // can be compared with the row.
    for (const QString& part : parts)
        QVERIFY2(sheet.contains(part), qPrintable(sheet));
}

void TestStyleSheets::unknownSizesAndRoles()
{
    setTheme(false, false);
    // Numbers that match no size must give exactly the Medium sheet, not an empty or partly filled
    // one.
    for (const int size : { 7, -1, 4 })
        QCOMPARE(UiStyle::buttonStyleSheet(ButtonRole::Secondary, ButtonSize(size)),
            UiStyle::buttonStyleSheet(ButtonRole::Secondary, ButtonSize::Medium));
    // An unknown role is treated differently from an unknown size: its colours stay blank, yet the
    // size is still applied, as the 22 pixels of Small show, and the weight is the regular 400.
    const QString unknown = UiStyle::buttonStyleSheet(ButtonRole(9), ButtonSize::Small);
    QVERIFY2(unknown.startsWith(QStringLiteral("QPushButton { background: ; color: ; border: 1px solid ; "
                                               "border-radius: 8px; min-height: 22px;")),
        qPrintable(unknown));
    QVERIFY(unknown.contains(QStringLiteral("font-weight: 400;")));
}

void TestStyleSheets::primaryVariants()
{
    setTheme(true, false);
    // A number outside the variants yields no sheet at all, unlike the unknown role in
    // unknownSizesAndRoles.
    QVERIFY(UiStyle::primaryButtonStyleSheet(PrimaryButtonVariant(3)).isEmpty());
    const QString regular = UiStyle::primaryButtonStyleSheet(PrimaryButtonVariant::Regular);
    // The doubled blanks belong to the expected text, because this sheet is compared raw and not
    // through rulesOf. The border is the background made translucent: #FBBF24 is 251, 191, 36.
    QVERIFY(regular.startsWith(QStringLiteral("QPushButton {  background: #FBBF24;  color: #16181D;  "
                                              "border: 1px solid rgba(251,191,36,0.45);")));
    QVERIFY(regular.contains(QStringLiteral("QPushButton:pressed { background: #F5A524; }")));
    QVERIFY(
        UiStyle::primaryButtonStyleSheet(PrimaryButtonVariant::Compact).contains(QStringLiteral("font-size: 12px;")));
    const QString dialog = UiStyle::primaryButtonStyleSheet(PrimaryButtonVariant::Dialog);
    QVERIFY(dialog.endsWith(QStringLiteral("QPushButton:hover { background: #FCCB4F; }")));
    // No percent sign may remain, which shows that every placeholder in the dialog sheet was
    // replaced.
    QVERIFY(!dialog.contains(QLatin1Char('%')));
}

// Applying a role twice must replace the first one. A second binding object left on the button
// could put the old Primary sheet back at the next theme change, so exactly one child of that name
// is allowed.
void TestStyleSheets::buttonRoleBindsOnce()
{
    setTheme(false, false);
    QPushButton button;
    UiStyle::applyButtonRole(&button, ButtonRole::Primary, ButtonSize::Small);
    UiStyle::applyButtonRole(&button, ButtonRole::Danger, ButtonSize::Large);
    QCOMPARE(button.findChildren<QObject*>(QStringLiteral("themeStyleBinding")).size(), 1);
    QCOMPARE(button.property("norvButtonRole").toInt(), int(ButtonRole::Danger));
    QCOMPARE(button.styleSheet(), UiStyle::buttonStyleSheet(ButtonRole::Danger, ButtonSize::Large));
    // The bound sheet follows a theme change.
    config().setValue(QStringLiteral("ui/themeMode"), QStringLiteral("dark"));
    // Sent after the setting is written, so that a sheet rebuilt in response already finds the
    // dark theme. The colour checked next is the danger text of the dark row in buttonSheets_data.
    UiStyle::notifyThemeChanged();
    QVERIFY(button.styleSheet().contains(QStringLiteral("color: #F27D84;")));
    // A null button has to be tolerated; the test passes simply by getting past this call.
    UiStyle::applyButtonRole(nullptr, ButtonRole::Primary, ButtonSize::Small);
}

void TestStyleSheets::placeholders()
{
    const Palette& p = UiStyle::lightPalette();
    // Gold and surface each come with a longer name that starts the same way, so a replacement
    // that ignored the closing percent sign would damage goldHover or surface2. The last two
    // tokens are expected to survive unchanged.
    QString text = QStringLiteral("%goldHover% %gold% %surface2% %surface% %accent%/%hover% %nope% %thumbStart%");
    // Edits the string in place. The last two arguments supply the accent and hover values, so
    // "%accent%/%hover%" becomes "A/H" whatever the palette holds.
    replacePaletteTokens(text, p, QStringLiteral("A"), QStringLiteral("H"));
    QCOMPARE(text, QStringLiteral("#FCCB4F #FBBF24 #EEF0F2 #FFFFFF A/H %nope% %thumbStart%"));
}

QTEST_MAIN(TestStyleSheets)
#include "tst_uikit_stylesheets.moc"
