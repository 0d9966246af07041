// The consent dialogs in their live and batch variants, the duration texts and the replace
// question.

#include "ui/speech/SubtitleConsentDialog.h"

#include "support/XvfbServer.h"
#include "support/XvfbTestMain.h"
#include "ui/kit/UiStyle.h"
#include "ui/speech/ModalAnswer.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include <memory>

using namespace orvanta;

namespace
{

// Baseline batch for the tests below, which copy it and change single fields. The figures agree
// with each other: 3600000 ms is one hour, so 3.3 per hour gives the estimate of 3.30 and the
// realtime rate of 3.5 gives the ceiling of 3.50. Expected texts further down quote these numbers,
// so changing one here means changing them there too.
BatchConsentInfo flashInfo()
{
    BatchConsentInfo info;
    info.recordingCount = 2;
    info.totalDurationMs = 3600000;
    info.estimatedCostYuan = 3.3;
    info.ratePerHourYuan = 3.3;
    info.regionVerified = false;
    info.realtimeFallback = true;
    info.maxCostYuan = 3.5;
    info.realtimeRatePerHourYuan = 3.5;
    info.realtimeDurationMs = 3600000;
    info.engineDisplayName = QStringLiteral("阿里云 · 录音文件识别极速版");
    return info;
}

// Returns a label's text by object name. A label that is not there gives "<missing name>" instead
// of a null dereference, so a failed comparison prints which name was looked up.
QString text(QWidget* parent, const char* name)
{
    auto* label = parent->findChild<QLabel*>(QLatin1String(name));
    return label ? label->text() : QStringLiteral("<missing %1>").arg(QLatin1String(name));
}

} // namespace

// The dialogs are inspected through object names and dynamic properties such as "role", "verified"
// and "state", so those names are a contract between the widgets and these tests. Most cases never
// show the dialog: what they read must already be in place when the constructor returns.
class TestSpeechConsent : public QObject
{
    Q_OBJECT

private slots:
    void durationText_data();
    void durationText();
    void regionNames_data();
    void regionNames();
    void flashBatchVariant();
    void costTile_data();
    void costTile();
    void dashScopeBatchVariant();
    void enterRejects();
    void liveVariant();
    void replaceBox_data();
    void replaceBox();
    void replaceBoxAnswers();
};

void TestSpeechConsent::durationText_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    // Milliseconds are rounded to whole seconds before the split into units: 499 gives 0 and 500
    // gives 1, while 59500 becomes 60 seconds and so reads 1 minute 0 seconds instead of 60
    // seconds. From one hour on, seconds are dropped without rounding: 7199499 is 7199 seconds, or
    // 1:59:59, and shows 1 hour 59 minutes. Negative input counts as zero.
    const std::pair<qint64, const char*> cases[] = {
        { -5, "0 秒" }, { 0, "0 秒" }, { 1, "0 秒" }, { 499, "0 秒" }, { 500, "1 秒" }, { 59499, "59 秒" },
        { 59500, "1 分 0 秒" }, { 61000, "1 分 1 秒" }, { 3599499, "59 分 59 秒" }, { 3599500, "1 小时 0 分" },
        { 5459999, "1 小时 31 分" }, { 7199499, "1 小时 59 分" }, { 86400000, "24 小时 0 分" },
    };
    // The row is named after its input, so a failure shows the millisecond value directly.
    for (const auto& [ms, expected] : cases)
        QTest::addRow("%lld", ms) << ms << QString::fromUtf8(expected);
}

void TestSpeechConsent::durationText()
{
    QFETCH(qint64, ms);
    QTEST(SubtitleConsentDialog::formatDurationText(ms), "text");
}

void TestSpeechConsent::regionNames_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("name");
    // The id is matched without regard to case or surrounding blanks. The last two rows fix the
    // fallback: an empty or unknown id shows the Shanghai region instead of the raw id.
    QTest::newRow("capitals and spaces") << " CN-Beijing " << "华北2（北京）";
    QTest::newRow("shenzhen") << "cn-shenzhen" << "华南1（深圳）";
    QTest::newRow("empty") << "" << "华东2（上海）";
    QTest::newRow("unsupported") << "us-west-1" << "华东2（上海）";
}

void TestSpeechConsent::regionNames()
{
    QFETCH(QString, id);
    // The same id goes through both variants, because they show the region in different places:
    // the batch dialog in a tile of its own, the live one inside a sentence.
    SubtitleConsentDialog batch(nullptr, id, flashInfo());
    QTEST(text(&batch, "consentStatRegion"), "name");
    QFETCH(QString, name);
    SubtitleConsentDialog live(nullptr, id);
    // The live variant is searched by role, since the name is only part of a body text there. One
    // matching body is enough.
    bool named = false;
    for (QLabel* body : live.findChildren<QLabel*>()) {
        if (body->property("role") == QStringLiteral("itemBody") && body->text().contains(name))
            named = true;
    }
    QVERIFY(named);
}

void TestSpeechConsent::flashBatchVariant()
{
    SubtitleConsentDialog dialog(nullptr, QStringLiteral("cn-beijing"), flashInfo());
    QCOMPARE(dialog.windowTitle(), QStringLiteral("录后识别字幕"));
    // The size is read without showing the dialog, so it has to come from the constructor and not
    // from a later layout pass.
    QCOMPARE(dialog.size(), QSize(760, 660));
    QVERIFY(!dialog.findChild<QFrame*>(QStringLiteral("consentReferenceRow")));
    QVERIFY(!dialog.findChild<QCheckBox*>());
    // dontAskAgain() must cope with the batch variant having no check box, and answers false then:
    // each batch is confirmed anew.
    QVERIFY(!dialog.dontAskAgain());
    QCOMPARE(text(&dialog, "consentStatCount"), QStringLiteral("2 条"));
    QCOMPARE(text(&dialog, "consentStatDuration"), QStringLiteral("1 小时 0 分"));
    QCOMPARE(text(&dialog, "consentStatRegion"), QStringLiteral("华北2（北京）"));
    // The tile carries regionVerified from the info as a property, next to the visible name.
    QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("consentStatRegion"))->property("verified").toString(),
        QStringLiteral("false"));
    QCOMPARE(text(&dialog, "consentSubtitle"),
        QStringLiteral("将把 2 条录制的音频上传到阿里云识别成字幕。每一批开始前都会请你确认。"));
    const QString cost = text(&dialog, "consentCostBody");
    // With the realtime fallback on, the cost text is two lines: the estimate first, then how long
    // the realtime channel would take and the most the batch can cost. The start and the end are
    // checked apart, which leaves the wording between them free.
    QCOMPARE(cost.count(QLatin1Char('\n')), 1);
    QVERIFY(cost.startsWith(QStringLiteral("约 ¥3.30：按 3.30 元/小时 × 总时长估算，偏保守")));
    QVERIFY(cost.endsWith(QStringLiteral("这些录制约需 1 小时 0 分 才能识别完。无论走哪条通道，本批费用最高约 ¥3.50。")));
    // The colours are read from the active palette, so the check holds for whichever theme is in
    // use.
    QVERIFY(dialog.styleSheet().contains(QStringLiteral("consentBadge { background:%1; color:%2;")
                                             .arg(UiStyle::palette().warningSoft, UiStyle::palette().warning)));

    // Second case: two recordings left out, existing subtitles replaced and no fallback. The count
    // of 2 to recognize stays as it was, since skipped recordings are counted beside it and not
    // within it.
    BatchConsentInfo skipped = flashInfo();
    skipped.skippedCount = 2;
    skipped.skippedSummary = QStringLiteral("已有字幕 2 条");
    skipped.replacesExisting = true;
    skipped.realtimeFallback = false;
    SubtitleConsentDialog other(nullptr, QString(), skipped);
    // Titles are collected in the order findChildren returns them and compared as a whole list, so
    // an added, lost or moved section fails the test. With replacesExisting set, the list includes
    // the section on replacing subtitles.
    QStringList titles;
    QString scope;
    for (QLabel* label : other.findChildren<QLabel*>()) {
        if (label->property("role") == QStringLiteral("itemTitle"))
            titles << label->text();
        // Other bodies share this role, so the scope sentence is picked by how it begins.
        if (label->property("role") == QStringLiteral("itemBody") && label->text().startsWith(QStringLiteral("将识别")))
            scope = label->text();
    }
    QCOMPARE(titles,
        (QStringList { QStringLiteral("识别范围"), QStringLiteral("上传内容"), QStringLiteral("发往地域"),
            QStringLiteral("预计费用"), QStringLiteral("替换现有字幕"), QStringLiteral("本地存储"),
            QStringLiteral("字幕文本与 AI 处理"), QStringLiteral("取消后的行为") }));
    QCOMPARE(scope, QStringLiteral("将识别 2 条录制，总时长 1 小时 0 分。另有 2 条不会上传：已有字幕 2 条。"));
    // Without the fallback the text ends by ruling out realtime charges, in place of the ceiling
    // checked above.
    QVERIFY(text(&other, "consentCostBody").endsWith(QStringLiteral("也不会产生实时识别的费用。")));
}

void TestSpeechConsent::costTile_data()
{
    QTest::addColumn<bool>("fallback");
    QTest::addColumn<double>("cost");
    QTest::addColumn<double>("max");
    QTest::addColumn<QString>("tile");
    // The tile shows a range only when the fallback is on and the ceiling differs from the
    // estimate. With 3.3 and 3.5 it reads as a range, with 3.3 twice as one amount, and with the
    // fallback off the 3.5 is left out. Amounts have two decimals and grouped thousands: 1234.5
    // becomes 1,234.50.
    QTest::newRow("range") << true << 3.3 << 3.5 << "¥3.30 ~ ¥3.50";
    QTest::newRow("equal") << true << 3.3 << 3.3 << "¥3.30";
    QTest::newRow("no fallback") << false << 3.3 << 3.5 << "¥3.30";
    QTest::newRow("grouping") << true << 1234.5 << 1300.0 << "¥1,234.50 ~ ¥1,300.00";
}

void TestSpeechConsent::costTile()
{
    QFETCH(bool, fallback);
    QFETCH(double, cost);
    QFETCH(double, max);
    BatchConsentInfo info = flashInfo();
    info.realtimeFallback = fallback;
    info.estimatedCostYuan = cost;
    info.maxCostYuan = max;
    SubtitleConsentDialog dialog(nullptr, QString(), info);
    QTEST(text(&dialog, "consentStatCost"), "tile");
}

void TestSpeechConsent::dashScopeBatchVariant()
{
    BatchConsentInfo info = flashInfo();
    info.dashScopeEngine = true;
    // The display name is emptied on purpose: the upload text checked at the end must name the
    // service by the engine flag alone.
    info.engineDisplayName.clear();
    info.realtimeFallback = false;
    info.estimatedCostYuan = 0.79;
    info.ratePerHourYuan = 0.792;
    SubtitleConsentDialog dialog(nullptr, QStringLiteral("cn-beijing"), info);
    QCOMPARE(dialog.size(), QSize(760, 760));
    QVERIFY(dialog.findChild<QFrame*>(QStringLiteral("consentReferenceRow")));
    // The reference row belongs to this engine. Before a choice it shows the neutral text, and
    // there is nothing to clear.
    QCOMPARE(text(&dialog, "consentReferenceFile"), QStringLiteral("未选择，按普通方式识别"));
    auto* clear = dialog.findChild<QPushButton*>(QStringLiteral("consentReferenceClearButton"));
    QVERIFY(!clear->isEnabled());
    // Drawn disabled, unlike 「选择文件…」 beside it.
    clear->ensurePolished();
    // Style sheet colours reach a widget's palette when it is polished, which normally happens on
    // first show. This dialog is not shown, so the colour can be read only after the explicit
    // polish above.
    QCOMPARE(clear->palette().color(QPalette::Disabled, QPalette::ButtonText), UiStyle::color(UiStyle::palette().faint));
    QVERIFY(!text(&dialog, "consentCostBody").contains(QLatin1Char('\n')));
    bool namesBailian = false;
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        if (label->text().startsWith(QStringLiteral("从这些视频中抽出音轨（16kHz 单声道），只把音频上传到阿里云百炼，")))
            namesBailian = true;
    }
    QVERIFY(namesBailian);
}

void TestSpeechConsent::enterRejects()
{
    SubtitleConsentDialog dialog(nullptr, QString(), flashInfo());
    auto* cancel = dialog.findChild<QPushButton*>(QStringLiteral("consentCancelButton"));
    auto* accept = dialog.findChild<QPushButton*>(QStringLiteral("consentAcceptButton"));
    // Consent must be a deliberate click: Cancel is the default button, so a stray Enter declines
    // the upload.
    QVERIFY(cancel->isDefault());
    QVERIFY(!accept->isDefault());
    QCOMPARE(accept->text(), QStringLiteral("同意并开始识别"));
    QVERIFY(accept->styleSheet().contains(UiStyle::palette().gold));
    // exec() blocks in its own event loop, so the answer has to be arranged before it is called.
    // The same dialog is then run again with a click on accept, which shows that a rejection does
    // not stick.
    test::answerNextModal([](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Return); });
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    test::clickInNextModal(QStringLiteral("consentAcceptButton"));
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
}

void TestSpeechConsent::liveVariant()
{
    // Built without batch info, the dialog takes its live form: no statistics, no reference row,
    // but the check box that the batch form lacks.
    SubtitleConsentDialog dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("云端语音识别"));
    QCOMPARE(dialog.size(), QSize(760, 520));
    QVERIFY(!dialog.findChild<QFrame*>(QStringLiteral("consentBatchStats")));
    QVERIFY(!dialog.findChild<QFrame*>(QStringLiteral("consentReferenceRow")));
    auto* check = dialog.findChild<QCheckBox*>(QStringLiteral("consentDontAskAgainCheck"));
    QCOMPARE(check->text(), QStringLiteral("以后不再每次确认（可在“ASR 设置”中重新开启）"));
    QVERIFY(!check->isChecked());
    QVERIFY(!dialog.dontAskAgain());
    // dontAskAgain() reflects the box at once, without the dialog having been accepted.
    check->setChecked(true);
    QVERIFY(dialog.dontAskAgain());
    QCOMPARE(dialog.findChild<QPushButton*>(QStringLiteral("consentAcceptButton"))->text(), QStringLiteral("同意并开始"));
}

void TestSpeechConsent::replaceBox_data()
{
    QTest::addColumn<int>("edited");
    QTest::addColumn<bool>("derived");
    QTest::addColumn<int>("lines");
    // The informative text has one fixed line, plus one when sentences were edited by hand, plus
    // one when derived content exists: 3 edited and derived gives 1 + 1 + 1 = 3 lines.
    QTest::newRow("plain") << 0 << false << 1;
    QTest::newRow("edited") << 3 << false << 2;
    QTest::newRow("both") << 3 << true << 3;
}

void TestSpeechConsent::replaceBox()
{
    QFETCH(int, edited);
    QFETCH(bool, derived);
    QFETCH(int, lines);
    // The box has no parent, so the unique_ptr is its only owner. The 12 is the sentence count
    // quoted in the main text.
    std::unique_ptr<QMessageBox> box(createSubtitleReplaceConfirmBox({ QStringLiteral("周会"), 12, edited, derived }, nullptr));
    QCOMPARE(box->windowTitle(), QStringLiteral("重新识别字幕"));
    QCOMPARE(box->text(), QStringLiteral("「周会」已经有 12 句字幕。重新识别成功后会用新结果整体替换它们。"));
    QCOMPARE(box->informativeText().split(QLatin1Char('\n')).size(), lines);
    if (edited > 0)
        QVERIFY(box->informativeText().contains(QStringLiteral("其中 3 句手动改过，会一并丢失。")));
    // Enter and Escape both lead to the cancel button, so existing subtitles are replaced only by
    // choosing the confirm button.
    QCOMPARE(box->defaultButton()->objectName(), QStringLiteral("subtitleReplaceCancelButton"));
    QCOMPARE(box->escapeButton()->objectName(), QStringLiteral("subtitleReplaceCancelButton"));
    // A box that nobody has answered, and a null pointer, both count as not confirmed.
    QVERIFY(!isReplaceConfirmed(box.get()));
    QVERIFY(!isReplaceConfirmed(nullptr));
}

void TestSpeechConsent::replaceBoxAnswers()
{
    // Each button gets a box of its own, so no earlier answer can be carried over into
    // isReplaceConfirmed().
    for (const char* name : { "subtitleReplaceConfirmButton", "subtitleReplaceCancelButton" }) {
        std::unique_ptr<QMessageBox> box(createSubtitleReplaceConfirmBox({ QStringLiteral("t"), 1, 0, false }, nullptr));
        test::clickInNextModal(QLatin1String(name));
        box->exec();
        // QByteArray makes this a comparison of the characters; two plain char pointers would
        // compare addresses.
        QCOMPARE(isReplaceConfirmed(box.get()), QByteArray(name) == "subtitleReplaceConfirmButton");
    }
    std::unique_ptr<QMessageBox> box(createSubtitleReplaceConfirmBox({ QStringLiteral("t"), 1, 0, false }, nullptr));
    // Third way to answer: Enter takes the default button, which must leave the subtitles alone.
    test::answerNextModal([](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Return); });
    box->exec();
    QVERIFY(!isReplaceConfirmed(box.get()));
}

// The class with Q_OBJECT is defined in this source file, so its moc output has to be included
// here, after the class.
ORVANTA_XVFB_ONLY_TEST_MAIN(TestSpeechConsent)

#include "tst_speech_consent.moc"
