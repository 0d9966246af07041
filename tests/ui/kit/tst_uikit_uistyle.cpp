// Colour literals, palettes, theme mode and the theme-change bindings.
#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "ui/kit/UiStyle.h"

#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>

using namespace orvanta;

namespace
{

// Tests write settings through this shared instance; themeModeReadsTheSetting shows
// UiStyle::mode() following such a write without any further call.
ConfigManager& uiConfig()
{
    return Singleton<ConfigManager>::instance();
}

// QTest::ignoreMessage matches the whole message, so this must reproduce the warning character for
// character. The text goes in untrimmed: three blanks stay three blanks between the quotes.
QByteArray unparseableWarning(const QString& text)
{
    return QStringLiteral("UiStyle::color: 无法解析的颜色令牌 \"%1\"").arg(text).toUtf8();
}

} // namespace

// The settings file is loaded once, and init() then clears the stored mode before each test, so
// tests may leave a mode behind without affecting the next one. The class is declared in a .cpp,
// which is why its moc output is included at the end.
class TestUiStyle : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void literals_data();
    void literals();
    void unparseableTextWarnsEveryTime_data();
    void unparseableTextWarnsEveryTime();
    void cacheSeparatesRawTexts();
    void colorWorksOnOtherThreads();
    void paletteTokens();
    void everyTokenParses();
    void themeModeReadsTheSetting();
    void hudPaletteIsDark();
    void bindingIsOnePerWidgetAndLastWins();
    void setModeRestylesBoundWidgetInPlace();
    void themeCallbacksEndWithTheirOwner();

private:
    QTemporaryDir m_dir;
};

// Runs before every test and points the settings at a temporary directory, so the modes written
// below do not land in a real configuration. If the directory cannot be made, QtTest skips the
// tests.
void TestUiStyle::initTestCase()
{
    QVERIFY(m_dir.isValid());
    uiConfig().load(m_dir.filePath(QStringLiteral("config.ini")));
}

// QtTest calls this before each test function and again before each data row. With the key gone
// the mode reads as light, which the tests expecting light colours without setting a mode depend
// on.
void TestUiStyle::init()
{
    uiConfig().remove(QStringLiteral("ui/themeMode"));
}

void TestUiStyle::literals_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QColor>("expected");
    // Short forms double each digit, so the last digit 8 becomes 0x88 = 136. Alpha comes last as
    // in CSS, whereas QColor's own eight-digit form puts it first.
    QTest::newRow("#rgba, alpha last") << "#F008" << QColor(255, 0, 0, 136);
    QTest::newRow("#rrggbbaa") << "#FF000080" << QColor(255, 0, 0, 128);
    QTest::newRow("#rgb lower case") << "#abc" << QColor(0xAA, 0xBB, 0xCC);
    QTest::newRow("#rrggbb with blanks") << " #16181D\t" << QColor(0x16, 0x18, 0x1D);
    // 0.22 * 255 = 56.1, which rounds to 56.
    QTest::newRow("rgba fraction with blanks") << "  rgba(251, 191, 36, 0.22) " << QColor(251, 191, 36, 56);
    QTest::newRow("RGB percent in capitals") << "RGB(100%,0,0)" << QColor(255, 0, 0);
    // This row and the next two pin the border between the two alpha scales: up to 1 the number is
    // a fraction, so 1 gives 255 and not 1, while 2 and 128 are taken as byte values.
    QTest::newRow("alpha 1 is opaque") << "rgba(0,0,0,1)" << QColor(0, 0, 0, 255);
    QTest::newRow("alpha 2 is a byte") << "rgba(0,0,0,2)" << QColor(0, 0, 0, 2);
    QTest::newRow("alpha 128 is a byte") << "rgba(0,0,0,128)" << QColor(0, 0, 0, 128);
    // 50 % of 255 is 127.5 and rounds up to 128, the same result as the fraction 0.5 in the next
    // row.
    QTest::newRow("alpha percent") << "rgba(0,0,0,50%)" << QColor(0, 0, 0, 128);
    QTest::newRow("alpha 0.5 rounds up") << "rgba(0,0,0,0.5)" << QColor(0, 0, 0, 128);
    // Out-of-range channels are limited rather than rejected: 300 becomes 255 and -5 becomes 0.
    QTest::newRow("channels clamped") << "rgb(300,-5,0)" << QColor(255, 0, 0);
    QTest::newRow("fractional channel rounds") << "rgb(0.5, 1.49, 254.5)" << QColor(1, 1, 255);
    QTest::newRow("name") << "red" << QColor(255, 0, 0);
    // Fully transparent is still a valid colour, distinct from the invalid one returned for text
    // that cannot be parsed.
    QTest::newRow("transparent") << "transparent" << QColor(0, 0, 0, 0);
}

void TestUiStyle::literals()
{
    QFETCH(QString, text);
    QFETCH(QColor, expected);
    const QColor c = UiStyle::color(text);
    // Needed besides the comparison: an invalid QColor also reports opaque black from rgba(), so
    // the "alpha 1 is opaque" row would pass on a failed parse.
    QVERIFY(c.isValid());
    QCOMPARE(c.rgba(), expected.rgba());
}

void TestUiStyle::unparseableTextWarnsEveryTime_data()
{
    QTest::addColumn<QString>("text");
    // The rows cover wrong digit counts (5, 9 and none), a wrong number of arguments, missing or
    // trailing punctuation, and blank text. 1e999 is included because it overflows a double to
    // infinity. Each text also serves as its row's name.
    for (const char* text : { "#12345", "rgba(1,2,3)", "rgb(1,2,3,4)", "", "   ", "#12G", "#", "#FFFFFFFFF",
             "rgbx(1,2,3)", "rgb 1,2,3", "rgb(1,2,x)", "rgba(1,2,3,)", "rgb(1,2,3", "#ff0000 red", "notacolour",
             // numbers that are no colour value
             "rgb(nan,0,0)", "rgba(0,0,0,inf)", "rgb(0,-inf,0)", "rgb(0,0,1e999)", "rgb(nan%,0,0)", "rgba(0,0,0,nan%)" })
        QTest::newRow(text) << QString::fromLatin1(text);
}

void TestUiStyle::unparseableTextWarnsEveryTime()
{
    QFETCH(QString, text);
    // A failure is not cached: the second call warns again.
    for (int i = 0; i < 2; ++i) {
        // Has to come before the call, as it announces one expected message. An announced message
        // that never arrives fails the test, so a silent second call would be noticed.
        QTest::ignoreMessage(QtWarningMsg, unparseableWarning(text).constData());
        QVERIFY(!UiStyle::color(text).isValid());
    }
}

void TestUiStyle::cacheSeparatesRawTexts()
{
    // Both spellings must give one colour although their raw texts differ. Two failed parses would
    // compare equal too, so the next check pins the actual value.
    QCOMPARE(UiStyle::color(QStringLiteral(" #FBBF24")), UiStyle::color(QStringLiteral("#FBBF24 ")));
    QCOMPARE(UiStyle::color(QStringLiteral("#FBBF24")), QColor(0xFB, 0xBF, 0x24));
}

void TestUiStyle::colorWorksOnOtherThreads()
{
    QColor fromThread;
    std::unique_ptr<QThread> thread(
        QThread::create([&] { fromThread = UiStyle::color(QStringLiteral("rgba(1,2,3,0.5)")); }));
    thread->start();
    // The result is read only after the thread has finished; wait() is what makes reading
    // fromThread here free of a race.
    QVERIFY(thread->wait(5000));
    QCOMPARE(fromThread, QColor(1, 2, 3, 128));
}

void TestUiStyle::paletteTokens()
{
    const Palette& light = UiStyle::lightPalette();
    const Palette& dark = UiStyle::darkPalette();
    QCOMPARE(light.canvas, QStringLiteral("#F7F8F9"));
    QCOMPARE(dark.canvas, QStringLiteral("#15181C"));
    QCOMPARE(light.goldEdge, QStringLiteral("rgba(209,127,0,0.42)"));
    QCOMPARE(dark.selection, QStringLiteral("rgba(251,191,36,0.22)"));
    QCOMPARE(dark.rec, QStringLiteral("#FF5A4A"));
    QCOMPARE(light.thumbStart, QStringLiteral("#3A3F47"));
    QCOMPARE(dark.thumbEnd, QStringLiteral("#3A4048"));
    QCOMPARE(light.selectionStrong, QStringLiteral("rgba(209,127,0,0.40)"));
    QCOMPARE(dark.selectionStrong, QStringLiteral("rgba(251,191,36,0.42)"));
    // Shared base entries and the tokens fixed per theme.
    for (const Palette* p : { &light, &dark }) {
        // These tokens are aliases: in both themes each pair must hold the same literal, so
        // changing one side alone fails here.
        QCOMPARE(p->titlebar, p->tint);
        QCOMPARE(p->focus, p->goldDeep);
        QCOMPARE(p->primary, p->goldText);
        QCOMPARE(p->primarySoft, p->goldSoft);
        QCOMPARE(p->info, p->ai);
        QCOMPARE(p->accentSoft, p->aiSoft);
        QCOMPARE(p->infoSoft, p->aiSoft);
        QCOMPARE(p->scrollThumb, p->borderStrong);
    }
    QCOMPARE(light.onBrand, QStringLiteral("#FFFFFF"));
    QCOMPARE(dark.onBrand, dark.onGold);
    QCOMPARE(light.primaryStrong, QStringLiteral("#6E4500"));
    QCOMPARE(dark.surface3, QStringLiteral("#23272D"));
    // Compares addresses, not contents: repeated calls return the same object.
    // themeModeReadsTheSetting identifies the active palette by address in the same way.
    QCOMPARE(&UiStyle::lightPalette(), &light);
}

void TestUiStyle::everyTokenParses()
{
    // Each of the 45 fields holds a literal that color() accepts (no warning, valid colour).
    for (const Palette* p : { &UiStyle::lightPalette(), &UiStyle::darkPalette() }) {
        const auto* fields = reinterpret_cast<const QString*>(p);
        // A token added or removed stops the build here. This count and the loop bound below must
        // then change together, or the walk over the fields would miss some or run past the
        // struct.
        static_assert(sizeof(Palette) == 45 * sizeof(QString), "Palette holds 45 tokens");
        for (int i = 0; i < 45; ++i)
            QVERIFY2(UiStyle::color(fields[i]).isValid(), qPrintable(fields[i]));
    }
}

void TestUiStyle::themeModeReadsTheSetting()
{
    const struct {
        const char* stored;
        // Only the exact text "dark" selects the dark theme. Different capitals, a leading blank
        // or an empty value all fall back to light.
        ThemeMode mode;
    } cases[] = { { "dark", ThemeMode::Dark }, { "Dark", ThemeMode::Light }, { "light", ThemeMode::Light },
        { " dark", ThemeMode::Light }, { "", ThemeMode::Light } };
    for (const auto& c : cases) {
        uiConfig().setValue(QStringLiteral("ui/themeMode"), QString::fromLatin1(c.stored));
        QCOMPARE(UiStyle::mode(), c.mode);
        QCOMPARE(&UiStyle::palette(), c.mode == ThemeMode::Dark ? &UiStyle::darkPalette() : &UiStyle::lightPalette());
    }
    uiConfig().remove(QStringLiteral("ui/themeMode"));
    QCOMPARE(UiStyle::mode(), ThemeMode::Light);
    UiStyle::setMode(ThemeMode::Dark);
    QCOMPARE(uiConfig().value(QStringLiteral("ui/themeMode")).toString(), QStringLiteral("dark"));
    // A value outside the enum is stored as "light". The setting holds "dark" at this point, so
    // the check proves that something was written.
    UiStyle::setMode(ThemeMode(7));
    QCOMPARE(uiConfig().value(QStringLiteral("ui/themeMode")).toString(), QStringLiteral("light"));
}

void TestUiStyle::hudPaletteIsDark()
{
    // The light theme is stored on purpose: the HUD colours must come out dark regardless.
    uiConfig().setValue(QStringLiteral("ui/themeMode"), QStringLiteral("light"));
    const HudPalette& hud = UiStyle::hudPalette();
    // rgb() leaves alpha out, so colour and opacity are checked apart. The expected opacity is
    // 0.92 * 255 = 234.6, rounded to 235.
    QCOMPARE(hud.shellFill.rgb(), QColor(0x1D, 0x20, 0x26).rgb());
    QCOMPARE(hud.shellFill.alpha(), qRound(0.92 * 255));
    QCOMPARE(hud.rec, QColor(0xFF, 0x5A, 0x4A));
    QCOMPARE(hud.primary, QColor(0xFC, 0xD3, 0x4D));
    QCOMPARE(hud.primaryGlow.rgb(), hud.primary.rgb());
    QCOMPARE(hud.primaryGlow.alpha(), qRound(0.18 * 255));
    QCOMPARE(hud.label, QColor(Qt::white));
    QCOMPARE(hud.labelMuted.alpha(), qRound(0.55 * 255));
}

void TestUiStyle::bindingIsOnePerWidgetAndLastWins()
{
    QLabel label;
    UiStyle::bindStyleSheet(&label, [] { return QStringLiteral("QLabel { color: red; }"); });
    QCOMPARE(label.styleSheet(), QStringLiteral("QLabel { color: red; }"));
    int calls = 0;
    UiStyle::bindStyleSheet(&label, [&calls] {
        ++calls;
        return QStringLiteral("QLabel { color: %1; }").arg(UiStyle::palette().ink);
    });
    // Binding runs the generator once straight away, so the widget has its sheet before any theme
    // change.
    QCOMPARE(calls, 1);
    // The binding is a direct child object of the widget, found by name. Exactly one after two
    // binds means the second replaced the first instead of adding to it.
    QCOMPARE(label.findChildren<QObject*>(QStringLiteral("themeStyleBinding"), Qt::FindDirectChildrenOnly).size(), 1);
    emit ThemeEvents::instance()->changed();
    QCOMPARE(calls, 2);
    // Null widget or empty generator: nothing happens.
    UiStyle::bindStyleSheet(nullptr, [] { return QString(); });
    // An empty generator does not unbind: the earlier sheet stays, with the light theme's ink
    // because init() cleared the mode.
    UiStyle::bindStyleSheet(&label, {});
    QCOMPARE(label.styleSheet(), QStringLiteral("QLabel { color: #16181D; }"));
}

void TestUiStyle::setModeRestylesBoundWidgetInPlace()
{
    auto* label = new QLabel;
    std::unique_ptr<QLabel> owner(label);
    UiStyle::bindStyleSheet(
        label, [] { return QStringLiteral("QLabel { background: %1; }").arg(UiStyle::palette().canvas); });
    QCOMPARE(label->styleSheet(), QStringLiteral("QLabel { background: #F7F8F9; }"));
    QSignalSpy changed(ThemeEvents::instance(), &ThemeEvents::changed);
    const QString appSheet = UiStyle::applicationStyleSheet();
    UiStyle::setMode(ThemeMode::Dark);
    // setMode announces synchronously, so the signal count and the new sheet can be checked
    // without running the event loop.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(owner.get(), label);
    QCOMPARE(label->styleSheet(), QStringLiteral("QLabel { background: #15181C; }"));
    // The application's sheet holds both themes and stays as it is.
    QCOMPARE(qApp->styleSheet(), appSheet);
    // The dark canvas colour is looked for to show that the dark rules really are in the sheet.
    QVERIFY(qApp->styleSheet().contains(QStringLiteral("background: #15181C")));
    // No comparison with the previous mode: the same mode announces again.
    UiStyle::setMode(ThemeMode::Dark);
    QCOMPARE(changed.count(), 2);
    // Announcing without a setting re-runs the generators with the stored mode.
    uiConfig().setValue(QStringLiteral("ui/themeMode"), QStringLiteral("light"));
    // Storing the setting directly does not announce anything by itself in this test's sequence;
    // this call is what brings the label back to light.
    UiStyle::notifyThemeChanged();
    QCOMPARE(label->styleSheet(), QStringLiteral("QLabel { background: #F7F8F9; }"));
    QCOMPARE(qApp->styleSheet(), appSheet);
}

void TestUiStyle::themeCallbacksEndWithTheirOwner()
{
    int calls = 0;
    auto owner = std::make_unique<QObject>();
    UiStyle::onThemeChanged(owner.get(), [&calls] { ++calls; });
    UiStyle::onThemeChanged(nullptr, [&calls] { ++calls; });
    UiStyle::onThemeChanged(owner.get(), {});
    QCOMPARE(calls, 0); // not run at once
    emit ThemeEvents::instance()->changed();
    // Exactly one call shows that the registrations with a null owner or an empty callback added
    // nothing; a callback kept for the null owner would have made it two.
    QCOMPARE(calls, 1);
    // Destroying the owner ends its registration, so the next announcement leaves the count at 1.
    // A callback may therefore capture things that live at least as long as its owner.
    owner.reset();
    emit ThemeEvents::instance()->changed();
    QCOMPARE(calls, 1);
}

// Creates the QApplication that the labels and the qApp checks need before running the tests.
QTEST_MAIN(TestUiStyle)
#include "tst_uikit_uistyle.moc"
