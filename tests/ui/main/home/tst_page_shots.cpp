// The page-shots program under a private X server: every registered state of the home page,
// the AI live view, the AI start banner, the export dialog, the subtitle panel, the alignment
// dialog and the cut review panel saved in both themes, and the colours a person sees there.
#include "core/PeerText.h"
#include "support/TestEnv.h"
#include "support/XvfbServer.h"
#include "ui/kit/UiStyle.h"
#include "ui/overlays/HudShadow.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QMap>
#include <QtTest>

using namespace orvanta;

namespace {

struct Shot {
    QImage image;
    QJsonObject probes;

    QRect probe(const QString& name) const
    {
        const QJsonArray r = probes.value(name).toArray();
        return r.size() == 4 ? QRect(r.at(0).toInt(), r.at(1).toInt(), r.at(2).toInt(), r.at(3).toInt()) : QRect();
    }
    // `inset` pixels inside the named widget's left edge, half-way down, clear of borders and
    // round corners.
    QString fillOf(const QString& name, int inset = 14) const
    {
        const QRect r = probe(name);
        if (r.isEmpty())
            return QStringLiteral("no probe %1").arg(name);
        return image.pixelColor(r.left() + inset, r.center().y()).name(QColor::HexRgb).toUpper();
    }
};

} // namespace

class TestPageShots : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void everyStateInBothThemes_data();
    void everyStateInBothThemes();
    void colours_data();
    void colours();
    void libraryStates_data();
    void libraryStates();
    void reviewPage();
    void exportAndSubtitleStates_data();
    void exportAndSubtitleStates();
    void cutReviewShots();
    void detailPage_data();
    void detailPage();
    void detailTabs_data();
    void detailTabs();
    void speechStates();
    void controlBarAndCountdown();
    void captions();
    void captureOverlays();
    void trayStates_data();
    void trayStates();
    void windowShots_data();
    void windowShots();
    void asrSettingsWindow();
    void aiCoordinationShots();
    void settingsPages_data();
    void settingsPages();
    void mcpPanelStates_data();
    void mcpPanelStates();
    void updateShots_data();
    void updateShots();
    void voiceStyleAndConsentStates_data();
    void voiceStyleAndConsentStates();

private:
    Shot shot(const QString& name, const QString& theme) const;

    test::TestEnv m_env;
    test::XvfbServer m_xvfb;
    QString m_out;
};

void TestPageShots::initTestCase()
{
    QVERIFY(m_env.isValid());
    m_out = qEnvironmentVariable("ORVANTA_SHOTS_DIR");
    QVERIFY(!m_out.isEmpty());
    QString error;
    QVERIFY2(m_xvfb.start(&error), qPrintable(error));
    QProcess shots;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("ORVANTA_FONT_AA"));
    shots.setProcessEnvironment(env);
    shots.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    shots.start(qEnvironmentVariable("ORVANTA_PAGE_SHOTS"), { QStringLiteral("--out"), m_out });
    // Every page in both themes: minutes on a busy machine.
    QVERIFY2(shots.waitForFinished(540000), "page-shots did not finish");
    QCOMPARE(shots.exitStatus(), QProcess::NormalExit);
    QCOMPARE(shots.exitCode(), 0);
}

Shot TestPageShots::shot(const QString& name, const QString& theme) const
{
    Shot s;
    const QString base = m_out + QLatin1Char('/') + name + QLatin1Char('-') + theme;
    s.image = QImage(base + QStringLiteral(".png")).convertToFormat(QImage::Format_ARGB32);
    QFile json(base + QStringLiteral(".json"));
    if (json.open(QIODevice::ReadOnly))
        s.probes = QJsonDocument::fromJson(json.readAll()).object();
    return s;
}

void TestPageShots::everyStateInBothThemes_data()
{
    QTest::addColumn<QString>("name");
    for (const char* name : { "ailive-voicing", "ailive-recording", "ailive-composing", "ailive-taken-over", "ailive-latched" })
        QTest::newRow(name) << QString::fromLatin1(name);
    for (const char* name : { "tray-idle", "tray-recording", "tray-paused" })
        QTest::newRow(name) << QString::fromLatin1(name);
    for (const char* name : { "banner-client", "banner-anonymous", "home-idle", "home-recording", "home-paused",
             "home-ai-owned", "home-ai-voicing", "home-ai-recording", "home-ai-composing", "home-toast", "home-gear",
             "home-prompts", "home-hotkey-registered", "home-hotkey-none" })
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestPageShots::everyStateInBothThemes()
{
    QFETCH(QString, name);
    const Shot light = shot(name, QStringLiteral("light"));
    const Shot dark = shot(name, QStringLiteral("dark"));
    QVERIFY(!light.image.isNull() && !dark.image.isNull());
    QVERIFY(!light.probes.isEmpty());
    QCOMPARE(light.image.size(), dark.image.size());
    QVERIFY(light.image != dark.image);
}

void TestPageShots::colours_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("probe");
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QString>("colour");
    QTest::addColumn<int>("inset");
    // The AI live stage is the dark screen of the recording in both themes.
    for (const char* name : { "ailive-voicing", "ailive-composing" }) {
        for (const char* theme : { "light", "dark" })
            QTest::addRow("%s stage %s", name, theme) << name << "aiLiveStage" << theme << "#1D2026" << 14;
    }
    QTest::newRow("banner light") << "banner-client" << "aiStartBanner" << "light" << "#E7EEF6" << 14;
    QTest::newRow("home page light") << "home-idle" << "homeView" << "light" << "#F7F8F9" << 14;
    QTest::newRow("home page dark") << "home-idle" << "homeView" << "dark" << "#15181C" << 14;
    QTest::newRow("record card light") << "home-idle" << "homeRecordCard" << "light" << "#FFFFFF" << 14;
    QTest::newRow("record card dark") << "home-idle" << "homeRecordCard" << "dark" << "#1B1E23" << 14;
    QTest::newRow("main button light") << "home-idle" << "homeStartButton" << "light" << "#C9312A" << 14;
    QTest::newRow("main button dark") << "home-idle" << "homeStartButton" << "dark" << "#FF5A4A" << 14;
    // The pill's padding, before its text.
    QTest::newRow("paused pill light") << "home-paused" << "homeRecPill" << "light" << "#E4E7EB" << 3;
    QTest::newRow("paused pill dark") << "home-paused" << "homeRecPill" << "dark" << "#23272D" << 3;
    QTest::newRow("live stage light") << "home-ai-voicing" << "aiLiveStage" << "light" << "#1D2026" << 14;
    QTest::newRow("live stage dark") << "home-ai-voicing" << "aiLiveStage" << "dark" << "#1D2026" << 14;
    // The first recent card's picture, read from a folder named "a b (c)".
    QTest::newRow("thumbnail picture") << "home-idle" << "homeRecentThumb" << "light" << "#7B4FC9" << 14;
    // The gear's pop-up laid over the page, with its sheet's border.
    QTest::newRow("gear popover dark") << "home-gear" << "homeGearPopover" << "dark" << "#1B1E23" << 14;
    QTest::newRow("gear popover edge") << "home-gear" << "homeGearPopover" << "light" << "#D9DCE1" << 0;
}

void TestPageShots::colours()
{
    QFETCH(QString, name);
    QFETCH(QString, probe);
    QFETCH(QString, theme);
    QFETCH(QString, colour);
    QFETCH(int, inset);
    QCOMPARE(shot(name, theme).fillOf(probe, inset), colour);
}

// The works library and its trash: every state in both themes, the toast that stays dark in
// both themes with its gold undo text, and the filter tabs.
void TestPageShots::libraryStates_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QString>("probe");
    QTest::addColumn<QString>("colour");
    QTest::addColumn<int>("inset");
    for (const char* name : { "library-empty", "library-three-works", "library-search-no-match", "library-filter-tab",
             "library-toast", "trash-empty", "trash-two-rows" })
        QTest::addRow("%s", name) << name << QString() << QString() << QString() << 0;
    for (const char* theme : { "light", "dark" }) {
        QTest::addRow("toast %s", theme) << "library-toast" << theme << "libraryToast" << "#1D2026" << 6;
        QTest::addRow("undo text %s", theme) << "library-toast" << theme << "libraryToastUndo" << "#FBBF24" << -1;
    }
    QTest::newRow("filter group light") << "library-three-works" << "light" << "libraryFilterGroup" << "#EEF0F2" << 1;
    QTest::newRow("filter group dark") << "library-three-works" << "dark" << "libraryFilterGroup" << "#111316" << 1;
    QTest::newRow("checked tab light") << "library-three-works" << "light" << "libraryFilterAll" << "#FFFFFF" << 4;
    QTest::newRow("checked tab dark") << "library-three-works" << "dark" << "libraryFilterAll" << "#1B1E23" << 4;
    QTest::newRow("checked tab of a filter") << "library-filter-tab" << "light" << "libraryFilterRecording" << "#FFFFFF" << 4;
}

void TestPageShots::libraryStates()
{
    QFETCH(QString, name);
    QFETCH(QString, theme);
    QFETCH(QString, probe);
    QFETCH(QString, colour);
    QFETCH(int, inset);
    if (theme.isEmpty()) {
        const Shot light = shot(name, QStringLiteral("light"));
        const Shot dark = shot(name, QStringLiteral("dark"));
        QVERIFY(!light.image.isNull() && !dark.image.isNull());
        QVERIFY(light.probes.contains(QStringLiteral("libraryView")));
        QVERIFY(light.image != dark.image);
        return;
    }
    const Shot s = shot(name, theme);
    if (inset >= 0) {
        QCOMPARE(s.fillOf(probe, inset), colour);
        return;
    }
    // A text colour: some pixel of the glyphs has it exactly.
    const QRect r = s.probe(probe);
    QVERIFY2(!r.isEmpty(), qPrintable(probe));
    bool found = false;
    for (int y = r.top(); y <= r.bottom() && !found; ++y) {
        for (int x = r.left(); x <= r.right() && !found; ++x)
            found = s.image.pixelColor(x, y).name(QColor::HexRgb).toUpper() == colour;
    }
    QVERIFY2(found, qPrintable(QStringLiteral("no %1 in %2").arg(colour, probe)));
}

// The review page's states in both themes; a step marked for a retake shows the warning tint.
void TestPageShots::reviewPage()
{
    for (const char* name : { "review-chapters", "review-marks", "review-missing" }) {
        const Shot light = shot(QString::fromLatin1(name), QStringLiteral("light"));
        const Shot dark = shot(QString::fromLatin1(name), QStringLiteral("dark"));
        QVERIFY2(!light.image.isNull() && !dark.image.isNull(), name);
        QVERIFY2(light.image != dark.image, name);
    }
    // Inside the row's margin, half-way down: the row's own fill.
    QCOMPARE(shot(QStringLiteral("review-marks"), QStringLiteral("light")).fillOf(QStringLiteral("reviewStepRow"), 4),
        QStringLiteral("#FBEEE4"));
    QCOMPARE(shot(QStringLiteral("review-marks"), QStringLiteral("light")).fillOf(QStringLiteral("reviewStage"), 4),
        QStringLiteral("#1D2026"));
}

void TestPageShots::exportAndSubtitleStates_data()
{
    QTest::addColumn<QString>("name");
    for (const char* name : { "export-probing", "export-ready", "export-no-ffmpeg", "export-mkv-refused", "export-overwrite",
             "export-progress", "export-success", "export-failure", "subtitles-edits", "subtitles-empty", "subtitles-cards",
             "align-idle", "align-findings" })
        QTest::newRow(name) << QString::fromLatin1(name);
}

// The export dialog, the subtitle panel and the alignment dialog in both themes, and the colours
// of the dialog's width, a disabled segment's text and the out-of-date card.
void TestPageShots::exportAndSubtitleStates()
{
    QFETCH(QString, name);
    const Shot light = shot(name, QStringLiteral("light"));
    const Shot dark = shot(name, QStringLiteral("dark"));
    QVERIFY(!light.image.isNull() && !dark.image.isNull());
    QVERIFY(light.image != dark.image);
    if (name.startsWith(QStringLiteral("export-")))
        QCOMPARE(light.probe(QStringLiteral("exportDialog")).width(), 460);
    if (name == QStringLiteral("export-probing")) {
        // Every segment but "不带字幕" waits for ffmpeg; the first is the precision's.
        const auto hasColour = [](const Shot& s, const QString& colour) {
            const QRect r = s.probe(QStringLiteral("segmentedPickerOption"));
            for (int y = r.top(); y <= r.bottom(); ++y) {
                for (int x = r.left(); x <= r.right(); ++x) {
                    if (s.image.pixelColor(x, y).name(QColor::HexRgb).toUpper() == colour)
                        return true;
                }
            }
            return false;
        };
        QVERIFY(hasColour(light, QStringLiteral("#6C7279")));
        QVERIFY(hasColour(dark, QStringLiteral("#747981")));
    }
    if (name == QStringLiteral("subtitles-cards"))
        QCOMPARE(light.fillOf(QStringLiteral("subtitleReviewStaleCard")), QStringLiteral("#E7EEF6"));
}

// The cut review panel's states: a selected first row (an accepted silence cut) shows the
// selection's 3 px left border, the accepted "剪" and the silence pill in their colours.
void TestPageShots::cutReviewShots()
{
    for (const char* state : { "list", "transcript", "empty", "seam-after", "seam-original", "zoom-200" }) {
        const QString name = QStringLiteral("cutreview-") + QString::fromLatin1(state);
        const Shot light = shot(name, QStringLiteral("light"));
        const Shot dark = shot(name, QStringLiteral("dark"));
        QVERIFY2(!light.image.isNull() && !dark.image.isNull(), state);
        QVERIFY2(!light.probes.isEmpty(), state);
        QCOMPARE(light.image.size(), dark.image.size());
        QVERIFY2(light.image != dark.image, state);
    }
    const Shot light = shot(QStringLiteral("cutreview-list"), QStringLiteral("light"));
    const Shot dark = shot(QStringLiteral("cutreview-list"), QStringLiteral("dark"));
    QCOMPARE(light.fillOf(QStringLiteral("cutDecisionRow"), 1), QStringLiteral("#8F5A00"));
    QCOMPARE(dark.fillOf(QStringLiteral("cutDecisionRow"), 1), QStringLiteral("#FCD34D"));
    QCOMPARE(light.fillOf(QStringLiteral("cutDecisionCutButton"), 3), QStringLiteral("#9E2430"));
    QCOMPARE(dark.fillOf(QStringLiteral("cutDecisionCutButton"), 3), QStringLiteral("#F27D84"));
    QCOMPARE(light.fillOf(QStringLiteral("cutDecisionType"), 3), QStringLiteral("#E7EEF6"));
    // The pill's text: some pixel of its glyphs has the full colour.
    const QRect pill = light.probe(QStringLiteral("cutDecisionType"));
    QVERIFY(!pill.isEmpty());
    bool text = false;
    for (int y = pill.top(); y <= pill.bottom() && !text; ++y) {
        for (int x = pill.left(); x <= pill.right() && !text; ++x)
            text = light.image.pixelColor(x, y).name(QColor::HexRgb).toUpper() == QStringLiteral("#2F5D8C");
    }
    QVERIFY(text);
}

void TestPageShots::detailPage_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QString>("surface");
    QTest::addColumn<QString>("posterStart");
    QTest::addColumn<QString>("danger");
    QTest::newRow("light") << "light" << "#FFFFFF" << "#3A3F47" << "#9E2430";
    QTest::newRow("dark") << "dark" << "#1B1E23" << "#2A2E35" << "#F27D84";
}

// The recording detail page: every state in both themes, the fixed left column, the header,
// the placeholder poster's gradient where it starts and the tick of a cut mark (a third of the
// way along the marked recording's track).
void TestPageShots::detailPage()
{
    QFETCH(QString, theme);
    QFETCH(QString, surface);
    QFETCH(QString, posterStart);
    QFETCH(QString, danger);
    for (const char* state : { "untitled", "marked", "title-editing", "playing", "fullscreen" }) {
        const Shot s = shot(QStringLiteral("detail-") + QString::fromLatin1(state), theme);
        QVERIFY2(!s.image.isNull() && !s.probes.isEmpty(), state);
    }
    const Shot untitled = shot(QStringLiteral("detail-untitled"), theme);
    QCOMPARE(untitled.probe(QStringLiteral("recordingDetailLeftScroll")).width(), 420);
    QCOMPARE(untitled.fillOf(QStringLiteral("recordingDetailHead")), surface);
    // Within one step of each channel: the gradient has moved on a little by the first pixel
    // inside the round corner.
    const QRect poster = untitled.probe(QStringLiteral("recordingDetailPreview"));
    const QColor start = untitled.image.pixelColor(poster.topLeft() + QPoint(4, 4));
    const QColor expected(posterStart);
    QVERIFY2(std::abs(start.red() - expected.red()) <= 1 && std::abs(start.green() - expected.green()) <= 1
            && std::abs(start.blue() - expected.blue()) <= 1,
        qPrintable(start.name()));

    const Shot marked = shot(QStringLiteral("detail-marked"), theme);
    const QRect slider = marked.probe(QStringLiteral("recordingDetailPositionSlider"));
    QVERIFY(!slider.isEmpty());
    const int x = slider.left() + int(std::ceil(7 + 0.3 * (slider.width() - 14) - 1.5));
    QCOMPARE(marked.image.pixelColor(x, slider.top() + slider.height() / 2).name(QColor::HexRgb).toUpper(), danger);
    QVERIFY(shot(QStringLiteral("detail-title-editing"), theme).probes.contains(QStringLiteral("recordingDetailTitleInline")));

    // The playing page shows the video's picture where its surface is (the fixture's colour
    // bars), not a plain area: a widget's own grab leaves that surface out.
    const Shot playing = shot(QStringLiteral("detail-playing"), theme);
    const QRect video = playing.probe(QStringLiteral("recordingDetailVideoWidget"));
    QVERIFY(!video.isEmpty());
    QSet<QRgb> colours;
    for (int x = video.left(); x <= video.right(); x += 4)
        colours.insert(playing.image.pixel(x, video.center().y()));
    QVERIFY2(colours.size() >= 5, qPrintable(QString::number(colours.size())));

    // The full-screen state is the full-screen window itself, the whole picture, with the paused
    // frame's colour bars on its video surface.
    const Shot full = shot(QStringLiteral("detail-fullscreen"), theme);
    QCOMPARE(full.probe(QStringLiteral("recordingDetailFullScreenHost")), full.image.rect());
    const QRect fullVideo = full.probe(QStringLiteral("recordingDetailVideoWidget"));
    QVERIFY(!fullVideo.isEmpty());
    QVERIFY(!full.probes.contains(QStringLiteral("recordingDetailHead")));
    QSet<QRgb> fullColours;
    for (int x = fullVideo.left(); x <= fullVideo.right(); x += 8)
        fullColours.insert(full.image.pixel(x, fullVideo.center().y()));
    QVERIFY2(fullColours.size() >= 5, qPrintable(QString::number(fullColours.size())));
}

void TestPageShots::detailTabs_data()
{
    QTest::addColumn<QString>("theme");
    QTest::newRow("light") << "light";
    QTest::newRow("dark") << "dark";
}

// The detail page's cut and summary tabs: every state, the card's "生成方案" in the page's ghost
// style (transparent over the card, outlined in borderStrong), the panel in the card's place, the
// dialogs over it, and keyframe cards of 120 × 68 with a dark time badge in their corner.
void TestPageShots::detailTabs()
{
    QFETCH(QString, theme);
    const Palette& p = theme == QLatin1String("light") ? UiStyle::lightPalette() : UiStyle::darkPalette();
    for (const char* state : { "cuttab-card", "cuttab-generating", "cuttab-panel", "cuttab-boundary", "cuttab-reanalyze",
             "summarytab-full" }) {
        const Shot s = shot(QString::fromLatin1(state), theme);
        QVERIFY2(!s.image.isNull() && !s.probes.isEmpty(), state);
    }
    const Shot card = shot(QStringLiteral("cuttab-card"), theme);
    const QRect button = card.probe(QStringLiteral("recordingDetailAiCutButton"));
    QVERIFY(!button.isEmpty());
    QCOMPARE(card.fillOf(QStringLiteral("recordingDetailAiCutButton"), 3), UiStyle::color(p.surface).name().toUpper());
    QCOMPARE(card.image.pixelColor(button.left(), button.center().y()).name().toUpper(),
        UiStyle::color(p.borderStrong).name().toUpper());
    QVERIFY(card.probe(QStringLiteral("recordingDetailCutReview")).isEmpty());
    QVERIFY(!shot(QStringLiteral("cuttab-generating"), theme).probe(QStringLiteral("recordingDetailAiCutButton")).isEmpty());

    const Shot panel = shot(QStringLiteral("cuttab-panel"), theme);
    QVERIFY(!panel.probe(QStringLiteral("recordingDetailCutReview")).isEmpty());
    QVERIFY(panel.probe(QStringLiteral("recordingDetailAiCutButtonCard")).isEmpty());
    QVERIFY(!shot(QStringLiteral("cuttab-boundary"), theme).probe(QStringLiteral("cutEditorBoundaryDialog")).isEmpty());
    QVERIFY(!shot(QStringLiteral("cuttab-reanalyze"), theme).probe(QStringLiteral("cutEditorReanalyzeQuestion")).isEmpty());

    // The first card: what differs from the canvas in the list's first grid cell of 130 × 78.
    const Shot summary = shot(QStringLiteral("summarytab-full"), theme);
    const QRect list = summary.probe(QStringLiteral("recordingDetailKeyframesList"));
    QVERIFY(!list.isEmpty());
    const QColor canvas = UiStyle::color(p.canvas);
    QRect bounds;
    for (int y = list.top(); y < list.top() + 78; ++y) {
        for (int x = list.left(); x < list.left() + 130; ++x) {
            const QColor c = summary.image.pixelColor(x, y);
            if (std::abs(c.red() - canvas.red()) + std::abs(c.green() - canvas.green()) + std::abs(c.blue() - canvas.blue()) > 24)
                bounds |= QRect(x, y, 1, 1);
        }
    }
    QCOMPARE(bounds.size(), QSize(120, 68));
    const QColor badge = summary.image.pixelColor(bounds.right() - 7, bounds.bottom() - 6);
    QVERIFY2(badge.red() < 100 && badge.green() < 100 && badge.blue() < 100, qPrintable(badge.name()));
}

// The speech dialogs: sizes, the named widgets and the palette colours a person sees.
void TestPageShots::speechStates()
{
    // A token as it shows: translucent ones over the colour behind them.
    const auto over = [](const QColor& fill, const QColor& back) {
        const double a = fill.alphaF();
        return QColor(qRound(a * fill.red() + (1 - a) * back.red()), qRound(a * fill.green() + (1 - a) * back.green()),
            qRound(a * fill.blue() + (1 - a) * back.blue()));
    };
    const auto seenAs = [&](const QString& token, const QString& backdrop) {
        return over(UiStyle::color(token), UiStyle::color(backdrop));
    };
    const auto near = [](const QColor& a, const QColor& b) {
        return qAbs(a.red() - b.red()) <= 2 && qAbs(a.green() - b.green()) <= 2 && qAbs(a.blue() - b.blue()) <= 2;
    };
    const auto fillIs = [&](const Shot& shot, const QString& probe, int inset, const QColor& wanted) {
        const QColor seen(shot.fillOf(probe, inset));
        return near(seen, wanted);
    };
    const auto has = [&](const Shot& shot, const QString& probe, const QColor& wanted) {
        const QRect r = shot.probe(probe).intersected(shot.image.rect());
        for (int y = r.top(); y <= r.bottom(); ++y) {
            for (int x = r.left(); x <= r.right(); ++x) {
                if (near(shot.image.pixelColor(x, y), wanted))
                    return true;
            }
        }
        return false;
    };
    for (const QString& theme : { QStringLiteral("light"), QStringLiteral("dark") }) {
        const Palette& p = theme == QLatin1String("light") ? UiStyle::lightPalette() : UiStyle::darkPalette();
        const auto solid = [&](const QString& token) { return seenAs(token, p.canvas); };
        const Shot flash = shot(QStringLiteral("speech-consent-flash"), theme);
        QCOMPARE(flash.image.size(), QSize(760, 660));
        QVERIFY(near(flash.image.pixelColor(4, 4), solid(p.canvas)));
        QVERIFY2(fillIs(flash, QStringLiteral("consentBadge"), 3, seenAs(p.warningSoft, p.canvas)),
            qPrintable(flash.fillOf(QStringLiteral("consentBadge"), 3)));
        QVERIFY(has(flash, QStringLiteral("consentBadge"), solid(p.warning)));
        QCOMPARE(flash.fillOf(QStringLiteral("consentAcceptButton"), 6), QStringLiteral("#FBBF24"));
        QVERIFY(has(flash, QStringLiteral("consentStatRegion"), solid(p.warning)));
        QVERIFY(flash.probe(QStringLiteral("consentReferenceRow")).isEmpty());

        const Shot dashScope = shot(QStringLiteral("speech-consent-dashscope"), theme);
        QCOMPARE(dashScope.image.size(), QSize(760, 760));
        QVERIFY(!dashScope.probe(QStringLiteral("consentReferenceRow")).isEmpty());
        QVERIFY(!has(dashScope, QStringLiteral("consentStatRegion"), solid(p.warning)));

        const Shot live = shot(QStringLiteral("speech-consent-live"), theme);
        QCOMPARE(live.image.size(), QSize(760, 520));
        QVERIFY(!live.probe(QStringLiteral("consentDontAskAgainCheck")).isEmpty());
        QVERIFY(live.probe(QStringLiteral("consentBatchStats")).isEmpty());

        // Pills sit on the rows' canvas; the panel itself is surface.
        const Shot running = shot(QStringLiteral("speech-panel-running"), theme);
        const QString rows = QStringLiteral("batchAsrRowsScroll");
        for (const QString& token : { p.infoSoft, p.info, p.successSoft, p.success, p.surface2, p.muted })
            QVERIFY2(has(running, rows, seenAs(token, p.canvas)), qPrintable(theme + QLatin1Char(' ') + token));
        QVERIFY(fillIs(running, QStringLiteral("batchAsrCancelAllButton"), 3, seenAs(p.dangerSoft, p.surface)));
        QVERIFY(has(running, QStringLiteral("batchAsrCancelAllButton"), seenAs(p.danger, p.surface)));
        const Shot finished = shot(QStringLiteral("speech-panel-finished"), theme);
        QVERIFY(fillIs(finished, QStringLiteral("batchAsrCancelAllButton"), 3, seenAs(p.surface2, p.surface)));
        QVERIFY(has(finished, QStringLiteral("batchAsrCancelAllButton"), seenAs(p.faint, p.surface)));
        QVERIFY(!finished.probe(QStringLiteral("batchAsrRowRetryButton")).isEmpty());

        QVERIFY(!shot(QStringLiteral("speech-replace"), theme).probe(QStringLiteral("subtitleReplaceConfirmButton")).isEmpty());

        // The guide card over the real-time card's surface.
        const Shot unconfigured = shot(QStringLiteral("speech-settings-unconfigured"), theme);
        QVERIFY(!unconfigured.probe(QStringLiteral("asrGuideBody")).isEmpty());
        QVERIFY2(fillIs(unconfigured, QStringLiteral("asrGuideCard"), 4, seenAs(p.selectedFill, p.surface)),
            qPrintable(unconfigured.fillOf(QStringLiteral("asrGuideCard"), 4)));
        const Shot configured = shot(QStringLiteral("speech-settings-configured"), theme);
        QVERIFY(configured.probe(QStringLiteral("asrGuideBody")).isEmpty());
        QVERIFY(fillIs(configured, QStringLiteral("asrGuideCard"), 4, seenAs(p.surface2, p.surface)));
        const QString status = QStringLiteral("asrTestConnectionStatus");
        const auto onGroup = [&](const QString& token) { return over(UiStyle::color(token), seenAs(p.surface2, p.surface)); };
        QVERIFY(has(shot(QStringLiteral("speech-settings-testing"), theme), status, onGroup(p.muted)));
        QVERIFY(has(shot(QStringLiteral("speech-settings-success"), theme), status, onGroup(p.success)));
        QVERIFY(has(shot(QStringLiteral("speech-settings-failed"), theme), status, onGroup(p.danger)));
        const Shot mock = shot(QStringLiteral("speech-settings-mock"), theme);
        QVERIFY(has(mock, status, onGroup(p.muted)));
        QVERIFY(!mock.probe(QStringLiteral("asrAliyunCredentialGroup")).isEmpty());
    }
    for (const char* name : { "speech-consent-flash", "speech-panel-running", "speech-settings-configured" }) {
        const Shot light = shot(QString::fromLatin1(name), QStringLiteral("light"));
        const Shot dark = shot(QString::fromLatin1(name), QStringLiteral("dark"));
        QVERIFY(light.image != dark.image);
    }
}

// The recording control bar and the countdown: the HUD's own colours in both themes, over the
// page's canvas.
void TestPageShots::controlBarAndCountdown()
{
    const auto near = [](const QColor& a, const QColor& b, int tolerance) {
        return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
            && qAbs(a.blue() - b.blue()) <= tolerance;
    };
    const auto centreOf = [](const Shot& s, const QString& probe) {
        return s.image.pixelColor(s.probe(probe).center()).name(QColor::HexRgb).toUpper();
    };
    for (const QString& theme : { QStringLiteral("light"), QStringLiteral("dark") }) {
        for (const char* state : { "recording", "paused", "toast", "ai", "taken-over" }) {
            const Shot s = shot(QStringLiteral("controlbar-") + QLatin1String(state), theme);
            QVERIFY2(!s.image.isNull(), state);
            QVERIFY(!s.probe(QStringLiteral("recordingOverlayShell")).isEmpty());
        }
        const Shot recording = shot(QStringLiteral("controlbar-recording"), theme);
        // The pill: #1D2026 at 92 % over the shadow over the canvas. The canvas shows at the
        // bar's corner, where the shadow has faded to nothing.
        const QRect bar = recording.probe(QStringLiteral("recordingControlOverlay"));
        const QRect pill = recording.probe(QStringLiteral("recordingOverlayShell"));
        const QColor canvas = recording.image.pixelColor(bar.topLeft());
        QCOMPARE(canvas, UiStyle::color(theme == QLatin1String("light") ? UiStyle::lightPalette().canvas : UiStyle::darkPalette().canvas));
        const QPoint inPill(pill.left() + 8, pill.center().y());
        const QImage mask = hudshadow::build(bar.size(), QRectF(pill.translated(-bar.topLeft())), 1.0);
        const double shade = 0.5 * mask.pixelColor(inPill - bar.topLeft()).alphaF();
        const QColor fill(0x1D, 0x20, 0x26);
        const auto mix = [&](int f, int c) { return qRound(0.92 * f + 0.08 * (1 - shade) * c); };
        const QColor expected(mix(fill.red(), canvas.red()), mix(fill.green(), canvas.green()), mix(fill.blue(), canvas.blue()));
        const QColor seen = recording.image.pixelColor(inPill);
        QVERIFY2(near(seen, expected, 2), qPrintable(theme + QLatin1Char(' ') + seen.name() + QStringLiteral(" not ") + expected.name()));
        // The dot is the dark palette's rec while recording, its success when paused.
        QCOMPARE(centreOf(recording, QStringLiteral("recordingOverlayRecDot")), QStringLiteral("#FF5A4A"));
        QCOMPARE(centreOf(shot(QStringLiteral("controlbar-paused"), theme), QStringLiteral("recordingOverlayRecDot")),
            QStringLiteral("#4CC38A"));
        QCOMPARE(shot(QStringLiteral("controlbar-ai"), theme).fillOf(QStringLiteral("recordingOverlayTakeoverButton"), 4),
            QStringLiteral("#FBBF24"));
        QVERIFY(recording.probe(QStringLiteral("recordingOverlayTakeoverButton")).isEmpty());
        QVERIFY(!shot(QStringLiteral("controlbar-toast"), theme).probe(QStringLiteral("recordingOverlayMarkToast")).isEmpty());
        QVERIFY(shot(QStringLiteral("controlbar-ai"), theme).probe(QStringLiteral("recordingOverlayMarkButton")).isEmpty());

        // The countdown dims the canvas and shows its digit in white.
        for (const char* state : { "three", "one-small" }) {
            const Shot s = shot(QStringLiteral("countdown-") + QLatin1String(state), theme);
            QVERIFY2(!s.image.isNull(), state);
            QVERIFY(near(s.image.pixelColor(5, 5),
                QColor(qRound(canvas.red() * 75 / 255.0), qRound(canvas.green() * 75 / 255.0), qRound(canvas.blue() * 75 / 255.0)), 2));
            const QRect middle(s.image.width() / 3, s.image.height() / 4, s.image.width() / 3, s.image.height() / 2);
            int white = 0;
            for (int y = middle.top(); y <= middle.bottom(); ++y)
                for (int x = middle.left(); x <= middle.right(); ++x)
                    white += s.image.pixel(x, y) == qRgb(255, 255, 255);
            QVERIFY2(white > 500, state);
        }
        QCOMPARE(shot(QStringLiteral("countdown-three"), theme).image.size(), QSize(1280, 720));
    }
}

// The live captions: the panel's texts, its place on the capture and 12 px above the control bar,
// the sentence's colour while provisional and once confirmed.
void TestPageShots::captions()
{
    const auto text = [](const Shot& s, const QString& probe) { return s.probes.value(probe + QStringLiteral(".text")).toString(); };
    const auto count = [](const Shot& s, const QRect& r, const QColor& colour) {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                n += s.image.pixelColor(x, y) == colour;
        return n;
    };
    const QString track = QStringLiteral("章节 0 · 剪除 0 · 精彩 0|● 实时字幕 · 阿里云");
    for (const QString& theme : { QStringLiteral("light"), QStringLiteral("dark") }) {
        const Shot provisional = shot(QStringLiteral("captions-provisional"), theme);
        const Shot confirmed = shot(QStringLiteral("captions-confirmed"), theme);
        const Shot hidden = shot(QStringLiteral("captions-body-hidden"), theme);
        const Shot avoiding = shot(QStringLiteral("captions-avoiding-bar"), theme);
        for (const Shot* s : { &provisional, &confirmed, &hidden, &avoiding }) {
            QVERIFY(!s->image.isNull());
            QCOMPARE(s->image.size(), QSize(1280, 720));
            QCOMPARE(text(*s, QStringLiteral("captionTrack")), track);
        }
        QCOMPARE(text(provisional, QStringLiteral("captionPanel")), QStringLiteral("已连接"));
        QCOMPARE(text(provisional, QStringLiteral("captionBody")), QStringLiteral("欢迎使用 Orvanta 实时"));
        QCOMPARE(text(confirmed, QStringLiteral("captionPanel")), QStringLiteral("已确认"));
        QCOMPARE(text(confirmed, QStringLiteral("captionBody")), QStringLiteral("欢迎使用 Orvanta 实时字幕功能"));

        // The panel's bottom row 8 % (57 px, truncated) above the capture's bottom, centred.
        const QRect panel = confirmed.probe(QStringLiteral("captionPanel"));
        QCOMPARE(panel.bottom(), 720 - 57);
        QVERIFY(qAbs(panel.center().x() - 640) <= 1);
        // Provisional text is light blue, confirmed text white, on the opaque dark panel.
        const QRect body = provisional.probe(QStringLiteral("captionBody"));
        QVERIFY(count(provisional, body, QColor(130, 200, 255)) > 50);
        QCOMPARE(count(provisional, body, QColor(Qt::white)), 0);
        QVERIFY(count(confirmed, confirmed.probe(QStringLiteral("captionBody")), QColor(Qt::white)) > 50);
        QVERIFY(qGray(confirmed.image.pixel(panel.left() + 4, panel.center().y())) < 50);

        // The body hidden: only the track row, as tall as its band.
        QVERIFY(hidden.probe(QStringLiteral("captionBody")).isEmpty());
        const QRect trackOnly = hidden.probe(QStringLiteral("captionPanel"));
        QCOMPARE(trackOnly.bottom(), 720 - 57);
        QVERIFY(trackOnly.height() < 40);

        // Above the control bar's pill, 12 px between them.
        const QRect pill = avoiding.probe(QStringLiteral("recordingOverlayShell"));
        const QRect raised = avoiding.probe(QStringLiteral("captionPanel"));
        QVERIFY(!pill.isEmpty() && !raised.isEmpty());
        QCOMPARE(pill.top() - raised.bottom() - 1, 12);
        QVERIFY(!raised.intersects(pill));
    }
}

void TestPageShots::trayStates_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("recording");
    QTest::newRow("idle") << "idle" << false;
    QTest::newRow("recording") << "recording" << true;
    QTest::newRow("paused") << "paused" << true;
}

// The tray menu and icon while idle, recording and paused: the shown entries in their order, all
// enabled (text in ink, not the disabled colour), no resume entry, and the icon's plate flat
// and dark in the recording variant.
void TestPageShots::trayStates()
{
    QFETCH(QString, state);
    QFETCH(bool, recording);
    const QString name = QStringLiteral("tray-") + state;
    const Shot light = shot(name, QStringLiteral("light"));
    const Shot dark = shot(name, QStringLiteral("dark"));
    QVERIFY(!light.image.isNull() && !dark.image.isNull());
    QVERIFY(light.image != dark.image);
    for (const Shot* s : { &light, &dark }) {
        const Palette& p = s == &light ? UiStyle::lightPalette() : UiStyle::darkPalette();
        const QStringList entries { QStringLiteral("orVantaTrayShowAction"), QStringLiteral("orVantaTrayNewRecordingAction"),
            QStringLiteral("orVantaTrayOpenOutputDirAction"), QStringLiteral("orVantaTrayQuitAction") };
        int lastY = -1;
        for (const QString& entry : entries) {
            const QRect r = s->probe(entry);
            QVERIFY2(!r.isEmpty(), qPrintable(entry));
            QVERIFY2(r.top() > lastY, qPrintable(entry));
            lastY = r.top();
            QVERIFY2(!s->probes.contains(entry + QStringLiteral("Disabled")), qPrintable(entry));
            bool ink = false;
            for (int y = r.top(); y <= r.bottom() && !ink; ++y) {
                for (int x = r.left(); x <= r.right() && !ink; ++x)
                    ink = s->image.pixelColor(x, y).name(QColor::HexRgb).toUpper() == QColor(p.ink).name().toUpper();
            }
            QVERIFY2(ink, qPrintable(entry));
        }
        QVERIFY(!s->probes.contains(QStringLiteral("orVantaTrayResumeAiAction")));
        // Inside the plate, left of the ring.
        const QString plate = s->fillOf(QStringLiteral("trayShotIcon"), 3);
        if (recording)
            QCOMPARE(plate, QStringLiteral("#0B1120"));
        else
            QVERIFY2(QColor(plate).red() > 0xE0, qPrintable(plate));
    }
}

void TestPageShots::captureOverlays()
{
    const auto near = [](const QColor& a, const QColor& b, int tolerance) {
        return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
            && qAbs(a.blue() - b.blue()) <= tolerance;
    };
    const auto count = [&near](const QImage& image, const QColor& colour, int tolerance) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += near(image.pixelColor(x, y), colour, tolerance) ? 1 : 0;
        return n;
    };
    for (const QString& theme : { QStringLiteral("light"), QStringLiteral("dark") }) {
        // The key caps purple, the modifier caps near black, whatever the theme.
        const Shot keys = shot(QStringLiteral("keystrokes-row"), theme);
        // (The caps may still be fading in over the page: purple is told by its hue.)
        int purple = 0;
        for (int y = 0; y < keys.image.height(); ++y) {
            for (int x = 0; x < keys.image.width(); ++x) {
                const QColor c = keys.image.pixelColor(x, y);
                purple += c.blue() > 200 && c.red() > c.green() + 50 && c.blue() > c.red() + 60;
            }
        }
        QVERIFY2(purple > 400, qPrintable(QStringLiteral("%1: %2").arg(theme).arg(purple)));
        QVERIFY2(count(keys.image, QColor(20, 20, 24), 24) > 400, qPrintable(theme));
        // The ring half way: 34 px from the click at the stage's centre, cyan over the page.
        const Shot ripple = shot(QStringLiteral("ripple-mid"), theme);
        const QColor ring = ripple.image.pixelColor(240 + 34, 160);
        QVERIFY2(ring.blue() > ring.red() + 60 && ring.green() > ring.red() + 40, qPrintable(ring.name()));
        // Half way the ring is half faded over the page: cyan told by its hue.
        const QImage around = ripple.image.copy(QRect(240 - 60, 160 - 60, 120, 120));
        int cyan = 0;
        for (int y = 0; y < around.height(); ++y) {
            for (int x = 0; x < around.width(); ++x) {
                const QColor c = around.pixelColor(x, y);
                cyan += c.blue() > c.red() + 60 && c.green() > c.red() + 40;
            }
        }
        QVERIFY2(cyan > 100, qPrintable(QStringLiteral("%1: %2").arg(theme).arg(cyan)));
        // The stroke red, the done button green (under the canvas's light tint).
        const Shot canvas = shot(QStringLiteral("canvas-strokes"), theme);
        QVERIFY2(near(canvas.image.pixelColor(900, 380), QColor(239, 68, 68), 12), qPrintable(canvas.image.pixelColor(900, 380).name()));
        QVERIFY2(near(canvas.image.pixelColor(1280 - 94 + 10, 34), QColor(4, 120, 87), 24),
                 qPrintable(canvas.image.pixelColor(1280 - 94 + 10, 34).name()));
        // An injected frame fills the camera tile; before it the tile is its dark background.
        const Shot starting = shot(QStringLiteral("camera-starting"), theme);
        QVERIFY(near(starting.image.pixelColor(24 + 30, 24 + 30), QColor(20, 20, 24), 4));
        const Shot frame = shot(QStringLiteral("camera-frame"), theme);
        QVERIFY(!near(frame.image.pixelColor(24 + 30, 24 + 30), QColor(20, 20, 24), 20));
        QVERIFY(!shot(QStringLiteral("region-selection"), theme).image.isNull());
        QVERIFY(!shot(QStringLiteral("picker-windows"), theme).probe(QStringLiteral("windowPickerList")).isEmpty());
        QVERIFY(!shot(QStringLiteral("picker-empty"), theme).probe(QStringLiteral("windowPickerList")).isEmpty());
    }
}

QTEST_MAIN(TestPageShots)

// The real main window on every page, at its own size, at its smallest and maximised: its rounded
// border, title bar, content panel, state label and development badge in both themes.
void TestPageShots::windowShots_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("theme");
    for (const char* state : { "home", "library", "settings", "review", "detail", "cut", "maximised", "minimum-home",
             "minimum-library", "minimum-review", "minimum-cut", "minimum-settings" }) {
        for (const char* theme : { "light", "dark" })
            QTest::addRow("%s %s", state, theme) << state << theme;
    }
}

void TestPageShots::windowShots()
{
    QFETCH(QString, state);
    QFETCH(QString, theme);
    const bool dark = theme == QLatin1String("dark");
    const bool maximised = state == QLatin1String("maximised");
    const Shot s = shot(QStringLiteral("window-") + state, theme);
    QVERIFY(!s.image.isNull());
    const QImage& image = s.image;
    const auto at = [&](int x, int y) { return image.pixelColor(x, y).name(QColor::HexRgb).toUpper(); };
    const int w = image.width();
    const int h = image.height();
    // The window's own size, or its smallest.
    if (!maximised)
        QCOMPARE(image.size(), state.startsWith(QLatin1String("minimum-")) ? QSize(900, 600) : QSize(1330, 830));
    const QString titleBar = dark ? QStringLiteral("#0F1114") : QStringLiteral("#E9EBEE");
    if (maximised) {
        // Flat: no border, no transparent corner.
        QCOMPARE(at(0, 0), titleBar);
        QCOMPARE(at(w - 1, h - 1), titleBar);
    } else {
        // The 1-pixel border all round, rounded with radius 12: the corner pixel is transparent,
        // the border shows at the middle of every edge.
        const QString border = dark ? QStringLiteral("#3A4048") : QStringLiteral("#C4C9D0");
        for (const QPoint& p : { QPoint(w / 2, 0), QPoint(0, h / 2), QPoint(w - 1, h / 2), QPoint(w / 2, h - 1) })
            QCOMPARE(at(p.x(), p.y()), border);
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
        QCOMPARE(image.pixelColor(w - 1, h - 1).alpha(), 0);
        QCOMPARE(image.pixelColor(3, 3).alpha(), 0); // inside the square of a 12 px corner, outside its arc
        QCOMPARE(image.pixelColor(12, 12).alpha(), 255);
    }
    // The title bar beside the page title, the content panel in the empty middle of the strip.
    const QRect bar = s.probe(QStringLiteral("appTitleBar"));
    QVERIFY(!bar.isEmpty());
    QCOMPARE(at(bar.center().x(), bar.bottom() - 3), titleBar);
    const QRect strip = s.probe(QStringLiteral("mainStatusBar"));
    QVERIFY(!strip.isEmpty());
    QCOMPARE(at(strip.center().x(), strip.bottom() - 1), dark ? QStringLiteral("#15181C") : QStringLiteral("#F7F8F9"));
    // The state label's text colour appears on its "● 就绪".
    const QRect label = s.probe(QStringLiteral("statusStateLabel"));
    QVERIFY(!label.isEmpty());
    const QColor text = QColor(dark ? "#4CC38A" : "#1A6E44");
    bool found = false;
    for (int y = label.top(); y <= label.bottom() && !found; ++y) {
        for (int x = label.left(); x <= label.right() && !found; ++x)
            found = image.pixelColor(x, y) == text;
    }
    QVERIFY2(found, "the state label's colour");
    if (!dark) {
        // The development badge: #A4521C text on #FBEEE4.
        const QRect badge = s.probe(QStringLiteral("appDevBadge"));
        QVERIFY(!badge.isEmpty());
        QCOMPARE(at(badge.left() + 3, badge.center().y()), QStringLiteral("#FBEEE4"));
        bool ink = false;
        for (int x = badge.left(); x <= badge.right() && !ink; ++x)
            ink = image.pixelColor(x, badge.center().y()) == QColor("#A4521C")
                || image.pixelColor(x, badge.center().y() - 1) == QColor("#A4521C");
        QVERIFY2(ink, "the badge's text colour");
    }
    // The MCP chip shows on every page but home.
    const bool home = state == QLatin1String("home") || state == QLatin1String("minimum-home");
    QCOMPARE(s.probes.contains(QStringLiteral("mcpConnPill")), !home && !maximised);
    // The rail marks the page's entry current, and only that one.
    const QHash<QString, QString> entryOf { { "home", "railItemHome" }, { "maximised", "railItemHome" },
        { "library", "railItemLibrary" }, { "review", "railItemLibrary" }, { "detail", "railItemLibrary" },
        { "cut", "railItemLibrary" }, { "settings", "railItemSettings" }, { "minimum-home", "railItemHome" },
        { "minimum-library", "railItemLibrary" }, { "minimum-review", "railItemLibrary" },
        { "minimum-cut", "railItemLibrary" }, { "minimum-settings", "railItemSettings" } };
    QStringList checked;
    for (const QJsonValue& v : s.probes.value(QStringLiteral("texts")).toArray()) {
        const QJsonObject item = v.toObject();
        if (item.value(QStringLiteral("name")).toString().startsWith(QLatin1String("railItem"))
            && item.value(QStringLiteral("checked")).toBool())
            checked << item.value(QStringLiteral("name")).toString();
    }
    QCOMPARE(checked, QStringList { entryOf.value(state) });
}

// 语音识别设置 as the status bar opens it: its own window over the main window, in demo mode with
// the credential group disabled and drawn so.
void TestPageShots::asrSettingsWindow()
{
    for (const char* theme : { "light", "dark" }) {
        const Shot s = shot(QStringLiteral("window-asr-settings"), QString::fromLatin1(theme));
        QCOMPARE(s.image.size(), QSize(760, 760));
        QVERIFY(!s.probe(QStringLiteral("asrAliyunCredentialGroup")).isEmpty());
        QVERIFY(!s.probe(QStringLiteral("asrProviderCombo")).isEmpty());
    }
}


// The main window as AI clients drive it: the MCP chip's text and dot for no, one and two
// clients; the home page's AI face fed with events through the window, on its dark stage; the
// tray's note and resume entry during an AI recording and after the emergency stop.
void TestPageShots::aiCoordinationShots()
{
    const QList<QPair<QString, QString>> chips { { "none", "未连接 AI 客户端" },
                                                 { "one", isolatedText(QStringLiteral("probe")) + QStringLiteral(" 已连接") },
                                                 { "two", isolatedText(QStringLiteral("Claude Code")) + QStringLiteral(" 等 2 个已连接") } };
    for (const QString& theme : { QStringLiteral("light"), QStringLiteral("dark") }) {
        const Palette& p = theme == QLatin1String("light") ? UiStyle::lightPalette() : UiStyle::darkPalette();
        for (const auto& [state, text] : chips) {
            const Shot s = shot(QStringLiteral("mcpchip-") + state, theme);
            QVERIFY2(!s.image.isNull(), qPrintable(state));
            QVERIFY2(s.probes.contains(QStringLiteral("mcpChipText=") + text), qPrintable(state));
            // The dot left in the chip: success when connected, faint when not.
            const QRect chip = s.probe(QStringLiteral("mcpConnPill"));
            const QColor want = UiStyle::color(state == QLatin1String("none") ? p.faint : p.success);
            const QColor other = UiStyle::color(state == QLatin1String("none") ? p.success : p.faint);
            int wanted = 0;
            int others = 0;
            for (int y = chip.top(); y <= chip.bottom(); ++y) {
                for (int x = chip.left(); x < chip.left() + 30; ++x) {
                    wanted += s.image.pixelColor(x, y) == want;
                    others += s.image.pixelColor(x, y) == other;
                }
            }
            QVERIFY2(wanted >= 4 && others == 0, qPrintable(QStringLiteral("%1 %2: %3 %4").arg(state, theme).arg(wanted).arg(others)));
        }
        for (const char* state : { "voicing", "recording", "latched" }) {
            const Shot s = shot(QStringLiteral("home-aiface-") + QLatin1String(state), theme);
            QVERIFY2(!s.image.isNull(), state);
            QCOMPARE(s.fillOf(QStringLiteral("aiLiveStage"), 14), QStringLiteral("#1D2026"));
            QVERIFY(!s.probe(QStringLiteral("aiLiveStepList")).isEmpty());
        }
        const Shot aiRecording = shot(QStringLiteral("tray-ai-recording"), theme);
        const Shot emergency = shot(QStringLiteral("tray-ai-emergency"), theme);
        QVERIFY(!aiRecording.image.isNull() && !emergency.image.isNull());
        QVERIFY(aiRecording.probe(QStringLiteral("orVantaTrayResumeAiAction")).isEmpty());
        QVERIFY(!emergency.probe(QStringLiteral("orVantaTrayResumeAiAction")).isEmpty());
        // The note makes the tooltip two lines high.
        QVERIFY(aiRecording.probe(QStringLiteral("trayShotToolTip")).height()
                > shot(QStringLiteral("tray-recording"), theme).probe(QStringLiteral("trayShotToolTip")).height());
    }
}

// The settings window's pages: the navigation panel, its rows and their two lines, the page
// canvas with its column and the cards, in both themes.
void TestPageShots::settingsPages_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("theme");
    const char* pages[] = { "general", "recording", "hotkeys", "subtitle", "voice", "mcp", "style", "about" };
    for (int row = 0; row < 8; ++row) {
        for (const char* theme : { "light", "dark" })
            QTest::addRow("%s %s", pages[row], theme) << QString::fromLatin1(pages[row]) << row << QString::fromLatin1(theme);
    }
}

void TestPageShots::settingsPages()
{
    QFETCH(QString, page);
    QFETCH(int, row);
    QFETCH(QString, theme);
    const Shot s = shot(QStringLiteral("settings-") + page, theme);
    QVERIFY(!s.image.isNull());
    const Palette& p = theme == QLatin1String("dark") ? UiStyle::darkPalette() : UiStyle::lightPalette();
    const auto hex = [](const QString& token) { return QColor(token).name(QColor::HexRgb).toUpper(); };
    const auto at = [&s](int x, int y) { return s.image.pixelColor(x, y).name(QColor::HexRgb).toUpper(); };

    const QRect panel = s.probe(QStringLiteral("settingsNavPanel"));
    QCOMPARE(panel.width(), 200);
    QCOMPARE(at(panel.left() + 3, panel.center().y()), hex(p.surface));
    const QRect list = s.probe(QStringLiteral("settingsNavList"));
    QVERIFY(!list.isEmpty());

    // The selected row: a run of primarySoft (over the panel) down a column between the icon
    // and the text.
    const QColor soft = UiStyle::color(p.primarySoft);
    const QColor panelFill = UiStyle::color(p.surface);
    const double a = soft.alphaF();
    const QColor selected(qRound(a * soft.red() + (1 - a) * panelFill.red()),
        qRound(a * soft.green() + (1 - a) * panelFill.green()), qRound(a * soft.blue() + (1 - a) * panelFill.blue()));
    const auto isSelected = [&](int px, int py) {
        const QColor c = s.image.pixelColor(px, py);
        return qAbs(c.red() - selected.red()) <= 2 && qAbs(c.green() - selected.green()) <= 2
            && qAbs(c.blue() - selected.blue()) <= 2;
    };
    const int x = list.left() + 34;
    int top = -1;
    int bottom = -1;
    for (int y = list.top(); y < list.bottom(); ++y) {
        if (isSelected(x, y)) {
            if (top < 0)
                top = y;
            bottom = y;
        } else if (top >= 0) {
            break;
        }
    }
    QVERIFY2(top >= 0, "no selected row");
    const int height = bottom - top + 1;
    QVERIFY2(height >= 46, qPrintable(QString::number(height)));
    QVERIFY2(qAbs((top - list.top()) / double(height + 4) - row) < 0.5, qPrintable(QString::number(top)));
    // Its title in primary (upper half), its subtitle in muted (lower half), when it has one.
    const auto has = [&](const QString& colour, int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            for (int xx = list.left() + 40; xx < list.right() - 8; ++xx) {
                if (at(xx, y) == colour)
                    return true;
            }
        }
        return false;
    };
    QVERIFY(has(hex(p.primary), top, top + height / 2));
    if (page != QLatin1String("about") && row < 4)
        QVERIFY(has(hex(p.muted), top + height / 2, bottom));

    // The Hotkeys line of the hotkeys state is too long for the row: it is cut and ends close
    // to the row's right edge instead of running past it.
    if (page == QLatin1String("hotkeys")) {
        int lastInk = -1;
        for (int y = top + height / 2; y < bottom; ++y) {
            for (int xx = list.left(); xx <= list.right(); ++xx) {
                if (at(xx, y) == hex(p.muted))
                    lastInk = qMax(lastInk, xx);
            }
        }
        QVERIFY2(lastInk > list.right() - 40 && lastInk <= list.right() - 8, qPrintable(QString::number(lastInk)));
    }

    // The page: canvas around a column at most 960 px wide.
    const QRect stack = s.probe(QStringLiteral("settingsPageStack"));
    QCOMPARE(at(stack.left() + 10, stack.top() + 8), hex(p.canvas));
    const QRect column = s.probe(QStringLiteral("settingsFormColumn"));
    QVERIFY(!column.isEmpty());
    QVERIFY(column.width() <= 960);

    // Cards: surface inside a border outline.
    const QString card = page == QLatin1String("general") ? QStringLiteral("generalStartupCard")
        : page == QLatin1String("recording")              ? QStringLiteral("outputSettingsCard")
        : page == QLatin1String("hotkeys")                ? QStringLiteral("recordShortcutsCard")
        : page == QLatin1String("subtitle")               ? QStringLiteral("asrSettingsCard")
        : page == QLatin1String("about")                  ? QStringLiteral("aboutAppInfoCard")
                                                          : QString();
    if (!card.isEmpty()) {
        const QRect r = s.probe(card);
        QVERIFY(!r.isEmpty());
        QCOMPARE(at(r.left() + 6, r.center().y()), hex(p.surface));
        QCOMPARE(at(r.left(), r.center().y()), hex(p.border));
    }
}

// The MCP page running with a client, with the master switch off, without an MCP server and
// with the emergency latch set: its texts, the status tile and its plug, and the gold badge.
void TestPageShots::mcpPanelStates_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("theme");
    for (const char* state : { "running", "masteroff", "nobackend", "latched" }) {
        for (const char* theme : { "light", "dark" })
            QTest::addRow("%s %s", state, theme) << QString::fromLatin1(state) << QString::fromLatin1(theme);
    }
}

void TestPageShots::mcpPanelStates()
{
    QFETCH(QString, state);
    QFETCH(QString, theme);
    const Shot s = shot(QStringLiteral("settings-mcp-") + state, theme);
    QVERIFY(!s.image.isNull());
    const Palette& p = theme == QLatin1String("dark") ? UiStyle::darkPalette() : UiStyle::lightPalette();
    // A token over the card's surface, as the eye sees a translucent one.
    const auto over = [&p](const QString& token) {
        const QColor top = UiStyle::color(token);
        const QColor base = UiStyle::color(p.surface);
        const double a = top.alphaF();
        return QColor(qRound(a * top.red() + (1 - a) * base.red()), qRound(a * top.green() + (1 - a) * base.green()),
            qRound(a * top.blue() + (1 - a) * base.blue()));
    };
    const auto near = [](const QColor& a, const QColor& b, int tolerance) {
        return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
            && qAbs(a.blue() - b.blue()) <= tolerance;
    };
    const auto anyIn = [&](const QRect& r, const QColor& colour, int tolerance) {
        for (int y = r.top(); y <= r.bottom(); ++y) {
            for (int x = r.left(); x <= r.right(); ++x) {
                if (near(s.image.pixelColor(x, y), colour, tolerance))
                    return true;
            }
        }
        return false;
    };

    const bool ok = state == QLatin1String("running") || state == QLatin1String("latched");
    const QRect icon = s.probe(QStringLiteral("mcpStatusIcon"));
    QCOMPARE(icon.size(), QSize(36, 36));
    const QColor tile = s.image.pixelColor(icon.left() + 5, icon.center().y());
    QVERIFY2(near(tile, over(ok ? p.successSoft : p.surface2), 2), qPrintable(tile.name()));
    QVERIFY(anyIn(icon.adjusted(9, 9, -9, -9), UiStyle::color(ok ? p.success : p.muted), 12));

    const QRect badge = s.probe(QStringLiteral("mcpCapsBadge"));
    QVERIFY(!badge.isEmpty());
    QVERIFY(near(s.image.pixelColor(badge.left() + 3, badge.center().y()), over(p.goldSoft), 2));
    QVERIFY(anyIn(badge.adjusted(6, 2, -6, -2), UiStyle::color(p.goldText), 24));

    // The texts the page showed.
    const auto textOf = [&s](const char* name) { return s.probes.value(QLatin1String(name) + QStringLiteral(".text")).toString(); };
    const QString title = state == QLatin1String("nobackend") ? QStringLiteral("MCP 服务未启动")
        : state == QLatin1String("masteroff")                 ? QStringLiteral("MCP 接入已关闭")
                                                              : QStringLiteral("MCP 服务运行中 · 1 个客户端已连接");
    QCOMPARE(textOf("mcpStatusTitle"), title);
    QCOMPARE(textOf("mcpStatusMeta"),
        state == QLatin1String("nobackend") ? QStringLiteral("orvanta-mcp") : QStringLiteral("orvanta-mcp · 38 个工具"));
    QCOMPARE(textOf("mcpCapsBadge"), QStringLiteral("已开启 4 / 5"));
    QCOMPARE(textOf("mcpEmergencyLabel"), state == QLatin1String("latched")
            ? QString::fromUtf16(u"已暂停 AI 录制（来源 \u2068tamsel\u2069），等你确认后才能继续")
            : QStringLiteral("未触发"));
    QCOMPARE(s.probes.contains(QStringLiteral("mcpUnavailableNote")), state == QLatin1String("nobackend"));
    QCOMPARE(s.probes.contains(QStringLiteral("mcpEmergencyResumeButton")), state == QLatin1String("latched"));
}

void TestPageShots::updateShots_data()
{
    QTest::addColumn<QString>("phase");
    QTest::addColumn<QString>("theme");
    for (const char* phase : { "idle", "checking", "available", "downloading", "paused", "ready", "installing" }) {
        for (const char* theme : { "light", "dark" })
            QTest::addRow("%s %s", phase, theme) << QString::fromLatin1(phase) << QString::fromLatin1(theme);
    }
}

// The update's badge, card and tray entry in every phase: the badge's versions and its glyph in
// success or info, the card's status line in faint and its 6 px bar in primary (faint when
// paused) on surface3, the tray entry's text and state.
void TestPageShots::updateShots()
{
    QFETCH(QString, phase);
    QFETCH(QString, theme);
    const Palette& p = theme == QLatin1String("dark") ? UiStyle::darkPalette() : UiStyle::lightPalette();
    const auto hex = [](const QString& token) { return UiStyle::color(token).name(QColor::HexRgb).toUpper(); };
    // Some pixel of the named widget within `slack` of the token's colour in every channel (the
    // thin ready glyph covers no pixel whole).
    const auto holds = [](const Shot& s, const QString& name, const QString& token, int slack = 0) {
        const QRect r = s.probe(name);
        const QColor want = UiStyle::color(token);
        for (int y = r.top(); y <= r.bottom(); ++y) {
            for (int x = r.left(); x <= r.right(); ++x) {
                const QColor c = s.image.pixelColor(x, y);
                if (qAbs(c.red() - want.red()) <= slack && qAbs(c.green() - want.green()) <= slack
                    && qAbs(c.blue() - want.blue()) <= slack)
                    return true;
            }
        }
        return false;
    };
    const Shot badge = shot(QStringLiteral("update-badge-") + phase, theme);
    const Shot card = shot(QStringLiteral("update-card-") + phase, theme);
    const Shot tray = shot(QStringLiteral("update-tray-") + phase, theme);
    for (const Shot* s : { &badge, &card, &tray }) {
        QVERIFY(!s->image.isNull());
        QVERIFY(!s->probes.contains(QStringLiteral("updateStageFailed")));
    }
    QVERIFY(shot(QStringLiteral("update-card-") + phase, QStringLiteral("light")).image
            != shot(QStringLiteral("update-card-") + phase, QStringLiteral("dark")).image);

    struct Look {
        QString newText;
        QString glyph;
        QString tray;
        bool trayEnabled;
        QString status;
    };
    const QMap<QString, Look> looks {
        { QStringLiteral("idle"), { QString(), p.muted, QStringLiteral("检查更新"), true, QStringLiteral("还没有检查过") } },
        { QStringLiteral("checking"), { QString(), p.muted, QStringLiteral("正在检查更新…"), false, QStringLiteral("正在检查更新…") } },
        { QStringLiteral("available"), { QStringLiteral("v9.9.9"), p.success, QStringLiteral("发现新版本 v9.9.9…"), true,
                                           QStringLiteral("发现新版本 v9.9.9") } },
        { QStringLiteral("downloading"), { QStringLiteral("v9.9.9"), p.success, QStringLiteral("正在下载更新 v9.9.9…"), true,
                                             QStringLiteral("正在下载新版本 v9.9.9") } },
        { QStringLiteral("paused"), { QStringLiteral("v9.9.9"), p.success, QStringLiteral("更新下载已暂停…"), true,
                                        QStringLiteral("v9.9.9 下载已暂停，已下载的部分会保留") } },
        { QStringLiteral("ready"), { QStringLiteral("v9.9.9 · 重启"), p.info, QStringLiteral("重启更新到 v9.9.9"), true,
                                       QStringLiteral("新版本 v9.9.9 已下载并通过校验，重启即可安装") } },
        { QStringLiteral("installing"), { QStringLiteral("重启中…"), p.info, QStringLiteral("正在安装…"), false,
                                            QStringLiteral("正在启动安装程序，Orvanta 即将关闭…") } },
    };
    const Look look = looks.value(phase);

    QCOMPARE(badge.probes.value(QStringLiteral("titleUpdateBadgeCur.text")).toString(), QStringLiteral("v1.0.0"));
    QCOMPARE(badge.probes.contains(QStringLiteral("titleUpdateBadgeNew")), !look.newText.isEmpty());
    if (!look.newText.isEmpty())
        QCOMPARE(badge.probes.value(QStringLiteral("titleUpdateBadgeNew.text")).toString(), look.newText);
    QVERIFY2(holds(badge, QStringLiteral("titleUpdateBadgeGlyph"), look.glyph, 16), qPrintable(phase));

    QCOMPARE(card.probes.value(QStringLiteral("aboutUpdateStatusLabel.text")).toString(), look.status);
    QVERIFY(holds(card, QStringLiteral("aboutUpdateStatusLabel"), p.faint));
    const bool bar = phase == QLatin1String("downloading") || phase == QLatin1String("paused");
    QCOMPARE(card.probes.contains(QStringLiteral("aboutUpdateProgress")), bar);
    if (bar) {
        const QRect r = card.probe(QStringLiteral("aboutUpdateProgress"));
        QCOMPARE(r.height(), 6);
        const auto at = [&card](int x, int y) { return card.image.pixelColor(x, y).name(QColor::HexRgb).toUpper(); };
        QCOMPARE(at(r.left() + 10, r.center().y()), hex(phase == QLatin1String("paused") ? p.faint : p.primary));
        QCOMPARE(at(r.right() - 10, r.center().y()), hex(p.surface3));
    }

    if (phase == QLatin1String("ready")) {
        // In the main window: the badge in the title bar, the card on the About page.
        const Shot window = shot(QStringLiteral("update-window-ready"), theme);
        QVERIFY(window.probe(QStringLiteral("titleUpdateBadge")).top() < 60);
        QVERIFY(!window.probe(QStringLiteral("aboutUpdateCard")).isEmpty());
        QVERIFY(!window.probe(QStringLiteral("aboutUpdateMainButton")).isEmpty());
    }

    const QString entry = QStringLiteral("orVantaTrayUpdateAction") + (look.trayEnabled ? QString() : QStringLiteral("Disabled"));
    QVERIFY2(tray.probes.contains(entry), qPrintable(entry));
    QCOMPARE(tray.probes.value(entry + QStringLiteral(".text")).toString(), look.tray);
}

// The Voice and Style pages' states and the recording consent dialog: their texts, the gold
// primary buttons, the chip tones, and the style table's ink cells under muted headers.
void TestPageShots::voiceStyleAndConsentStates_data()
{
    QTest::addColumn<QString>("theme");
    QTest::newRow("light") << QStringLiteral("light");
    QTest::newRow("dark") << QStringLiteral("dark");
}

void TestPageShots::voiceStyleAndConsentStates()
{
    QFETCH(QString, theme);
    const Palette& p = theme == QLatin1String("dark") ? UiStyle::darkPalette() : UiStyle::lightPalette();
    const auto hex = [](const QString& token) { return QColor(token).name(QColor::HexRgb).toUpper(); };
    // Whether any pixel of the rectangle has exactly this colour.
    const auto has = [](const Shot& s, const QRect& r, const QString& colour) {
        for (int y = r.top(); y <= r.bottom(); ++y) {
            for (int x = r.left(); x <= r.right(); ++x) {
                if (s.image.pixelColor(x, y).name(QColor::HexRgb).toUpper() == colour)
                    return true;
            }
        }
        return false;
    };

    // A token that may be translucent, as it shows over the card's surface.
    const auto onSurface = [&p](const QString& token) {
        const QColor c = UiStyle::color(token);
        const QColor under = UiStyle::color(p.surface);
        const double a = c.alphaF();
        return QColor(qRound(a * c.red() + (1 - a) * under.red()), qRound(a * c.green() + (1 - a) * under.green()),
            qRound(a * c.blue() + (1 - a) * under.blue()));
    };
    const auto near = [](const QString& seen, const QColor& want) {
        const QColor c(seen);
        return qAbs(c.red() - want.red()) <= 2 && qAbs(c.green() - want.green()) <= 2 && qAbs(c.blue() - want.blue()) <= 2;
    };
    const Shot env = shot(QStringLiteral("settings-voice-env"), theme);
    QCOMPARE(env.probes.value(QStringLiteral("voiceStatusChip.text")).toString(), QStringLiteral("环境变量注入（开发）"));
    QVERIFY2(near(env.fillOf(QStringLiteral("voiceStatusChip"), 4), onSurface(p.infoSoft)),
        qPrintable(env.fillOf(QStringLiteral("voiceStatusChip"), 4)));
    QVERIFY(has(env, env.probe(QStringLiteral("voiceStatusChip")), hex(p.info)));
    QCOMPARE(env.probes.value(QStringLiteral("voiceAppIdStatus.text")).toString(), QStringLiteral("来自环境变量"));
    QVERIFY(!env.probe(QStringLiteral("voiceCredentialSourceNote")).isEmpty());
    QCOMPARE(env.fillOf(QStringLiteral("voicePreviewButton"), 4), hex(p.gold));

    const Shot stored = shot(QStringLiteral("settings-voice-stored"), theme);
    QCOMPARE(stored.probes.value(QStringLiteral("voiceStatusChip.text")).toString(), QStringLiteral("已配置"));
    QVERIFY2(near(stored.fillOf(QStringLiteral("voiceStatusChip"), 4), onSurface(p.successSoft)),
        qPrintable(stored.fillOf(QStringLiteral("voiceStatusChip"), 4)));
    QCOMPARE(stored.probes.value(QStringLiteral("voiceAppIdStatus.text")).toString(), QStringLiteral("已加密保存"));
    QVERIFY(stored.probe(QStringLiteral("voiceCredentialSourceNote")).isEmpty());

    const Shot playing = shot(QStringLiteral("settings-voice-playing"), theme);
    QCOMPARE(playing.probes.value(QStringLiteral("voicePreviewStatus.text")).toString(),
        QStringLiteral("播放中 · 24 字 · 2.4 秒（已计费）"));

    const Shot fresh = shot(QStringLiteral("settings-style-fresh"), theme);
    QVERIFY(fresh.probes.value(QStringLiteral("styleCurrentLabel.text")).toString().startsWith(QStringLiteral("当前生效：青山客 · 中性（内置）")));
    const Shot lists = shot(QStringLiteral("settings-style-lists"), theme);
    QCOMPARE(lists.probes.value(QStringLiteral("styleCurrentLabel.text")).toString(),
        QStringLiteral("当前生效：青山客 · 轻快讲解（全局默认）；客户端绑定优先：codex 用「沉稳长课」"));
    // The table: muted header line, ink cells below it, on the card's surface.
    const QRect table = lists.probe(QStringLiteral("styleTable"));
    QVERIFY(!table.isEmpty());
    QVERIFY(has(lists, QRect(table.left(), table.top(), table.width() / 2, 18), hex(p.muted)));
    QVERIFY(!has(lists, QRect(table.left(), table.top(), table.width() / 2, 18), hex(p.ink)));
    QVERIFY(has(lists, QRect(table.left(), table.top() + 24, table.width() / 2, table.height() - 24), hex(p.ink)));
    QCOMPARE(lists.image.pixelColor(table.left() + 2, table.top() + 2).name(QColor::HexRgb).toUpper(), hex(p.surface));
    QVERIFY(!lists.probe(QStringLiteral("styleTrashTable")).isEmpty());
    QVERIFY(fresh.probe(QStringLiteral("styleTrashTable")).isEmpty());
    QVERIFY(!fresh.probe(QStringLiteral("styleTrashEmpty")).isEmpty());

    const Shot consent = shot(QStringLiteral("consent-asking"), theme);
    QCOMPARE(consent.probes.value(QStringLiteral("aiRecordConsentTitle.text")).toString(), isolatedText(QStringLiteral("codex")) + QStringLiteral(" 想开始录屏"));
    QCOMPARE(consent.probes.value(QStringLiteral("aiRecordConsentCountdown.text")).toString(), QStringLiteral("60 秒内不选择视为拒绝"));
    QCOMPARE(consent.fillOf(QStringLiteral("aiRecordConsentAllow"), 4), hex(p.gold));
    QVERIFY(consent.fillOf(QStringLiteral("aiRecordConsentDeny"), 4) != hex(p.gold));
    const Shot markup = shot(QStringLiteral("consent-markup-name"), theme);
    QCOMPARE(markup.probes.value(QStringLiteral("aiRecordConsentTitle.text")).toString(),
        isolatedText(QStringLiteral("<b style='color:red'>Boss</b>")) + QStringLiteral(" 想开始录屏"));
    // Shown as text: no red from the name's markup.
    QVERIFY(!has(markup, markup.probe(QStringLiteral("aiRecordConsentTitle")), QStringLiteral("#FF0000")));
    // A 300-character name is cut: the question and its three buttons stay in the picture.
    const Shot longName = shot(QStringLiteral("consent-long-name"), theme);
    QVERIFY(longName.probes.value(QStringLiteral("aiRecordConsentTitle.text")).toString().endsWith(
        QStringLiteral("…") + QChar(0x2069) + QStringLiteral(" 想开始录屏")));
    for (const char* button : { "aiRecordConsentSettings", "aiRecordConsentDeny", "aiRecordConsentAllow" }) {
        const QRect at = longName.probe(QLatin1String(button));
        QVERIFY2(!at.isEmpty() && longName.image.rect().contains(at), button);
    }
}

#include "tst_page_shots.moc"
