/*
 * Checks the rules for a step's takes: whether a take fits its voice, how takes are numbered,
 * added, pruned and chosen, and what a changed voice or narration does to them. The takes are
 * plain JSON objects in the step, and the highest number used is kept beside them as take_seq, so
 * steps are built in memory with take() and stepWith() and read back with idsOf() and activeId().
 * Order matters for a new voice: takes are first marked as waiting, then given the new length.
 */
#include "tutorial/StepTakes.h"

#include <QtTest>

using namespace orvanta::services::tutorial;

namespace
{

// The three fixed keys are inserted last, so they win over the same keys in more.
QJsonObject take(const QString& id, bool active, QJsonObject more = {})
{
    more.insert("take_id", id);
    more.insert("path", "takes/" + id + ".mp4");
    more.insert("active", active);
    return more;
}

// The array is taken as it is, which lets a test put in values that are no takes at all.
TutorialStep stepWith(const QString& id, const QJsonArray& takes)
{
    TutorialStep s;
    s.id = id;
    s.takes = takes;
    return s;
}

QStringList idsOf(const TutorialStep& s)
{
    QStringList out;
    for (const QJsonValue& v : s.takes)
        out << v.toObject().value("take_id").toString();
    return out;
}

// Without an active take this gives an empty string, since activeTake then returns an empty
// object.
QString activeId(const TutorialStep& s)
{
    return activeTake(s).value("take_id").toString();
}

} // namespace

class TestStepTakes : public QObject
{
    Q_OBJECT
private slots:
    void composeAlignment_data();
    void composeAlignment();
    void numbering();
    void orphanTakesAreBookedAndSkipped();
    void leadAndContentLength();
    void addTakePrunesOldestInactive();
    void addTakeKeepBounds();
    void selectTake();
    void staleAndRevoice();
};

void TestStepTakes::composeAlignment_data()
{
    // The two expected columns stand for two rules. Both refuse a voice that runs more than 1000
    // ms past the take; the legacy rule also refuses a take longer than 1.5 times the voice.
    QTest::addColumn<qint64>("take");
    QTest::addColumn<qint64>("voice");
    QTest::addColumn<bool>("legacy");
    QTest::addColumn<bool>("window");
    // 5000 - 4000 = 1000 is still tolerated; the next row goes one millisecond further and fails
    // both rules.
    QTest::newRow("voice 1000 longer") << qint64(4000) << qint64(5000) << true << true;
    QTest::newRow("voice 1001 longer") << qint64(4000) << qint64(5001) << false << false;
    QTest::newRow("equal") << qint64(5000) << qint64(5000) << true << true;
    // 4000 × 1.5 = 6000, and the limit is inclusive, so 6001 in the next row fails the legacy rule
    // alone.
    QTest::newRow("take 1.5 times") << qint64(6000) << qint64(4000) << true << true;
    QTest::newRow("take over 1.5 times") << qint64(6001) << qint64(4000) << false << true;
    // With a voice of 0 the legacy limit is 0 as well, so even a take of 1 ms is too long for it.
    QTest::newRow("no voice, a take") << qint64(1) << qint64(0) << false << true;
    QTest::newRow("four times") << qint64(20000) << qint64(5000) << false << true;
}

void TestStepTakes::composeAlignment()
{
    QFETCH(qint64, take);
    QFETCH(qint64, voice);
    QFETCH(bool, legacy);
    QFETCH(bool, window);
    QCOMPARE(isAlignedForCompose(take, voice), legacy);
    QCOMPARE(isAlignedForComposeWindow(take, voice), window);
    QCOMPARE(isAligned(take, voice), legacy);
    // The flag picks the rule, and the returned label names the rule used; staleAndRevoice() finds
    // the same label stored as aligned_by.
    QCOMPARE(alignTake(take, voice, false), qMakePair(legacy, QStringLiteral("legacy")));
    QCOMPARE(alignTake(take, voice, true), qMakePair(window, QStringLiteral("window")));
}

void TestStepTakes::numbering()
{
    TutorialStep s = stepWith("s2", { take("s2_t1", false), take("s2_t4", false) });
    // The next number is one above the larger of take_seq and the highest id in the list: 7 beats
    // 4 and gives 8. With take_seq 2 the list wins and gives 5.
    s.extra.insert("take_seq", 7);
    QCOMPARE(nextTakeId(s), QStringLiteral("s2_t8"));
    s.extra.insert("take_seq", 2);
    QCOMPARE(nextTakeId(s), QStringLiteral("s2_t5"));
    QCOMPARE(nextTakeId(stepWith("s2", {})), QStringLiteral("s2_t1"));
    // Malformed ids do not count. The one with a trailing newline matters because $ in a regular
    // expression also matches just before a final newline.
    QCOMPARE(nextTakeId(stepWith("s2", { take("s2_tx", false), take("s2_t3\n", false) })), QStringLiteral("s2_t1"));
    // This number does not fit an int, so the id is ignored and numbering starts at 1.
    QCOMPARE(nextTakeId(stepWith("s2", { take("s2_t99999999999", false) })), QStringLiteral("s2_t1"));
    // At the int limit no id comes (it could never be stored back), rather than the same one forever.
    QCOMPARE(nextTakeId(stepWith("s2", { take("s2_t2147483647", false) })), QString());
    TutorialStep edited = stepWith("s2", {});
    // One below the int limit, so exactly one more id can be handed out; once addTake has booked
    // it, nextTakeId returns an empty string.
    edited.extra.insert("take_seq", 2147483646);
    QCOMPARE(nextTakeId(edited), QStringLiteral("s2_t2147483647"));
    addTake(edited, take("s2_t2147483647", false), 3);
    QCOMPARE(nextTakeId(edited), QString());
}

void TestStepTakes::orphanTakesAreBookedAndSkipped()
{
    TutorialStep s = stepWith("s1", {});
    QCOMPARE(nextTakeId(s), QStringLiteral("s1_t1"));
    // Booking spends the id on an inactive take marked as interrupted. The next take therefore
    // gets a new number, and with it another file name.
    QVERIFY(bookOrphanTake(s, QStringLiteral("s1_t1"), 3).isEmpty());
    QCOMPARE(nextTakeId(s), QStringLiteral("s1_t2"));
    const QJsonObject booked = findTake(s, QStringLiteral("s1_t1"));
    QCOMPARE(booked.value("path").toString(), QStringLiteral("takes/s1_t1.mp4"));
    QVERIFY(booked.value("interrupted").toBool());
    QVERIFY(!booked.value("active").toBool());
    QString message;
    // Qualified because this class has a slot of the same name. The booked take is refused since
    // it is marked interrupted.
    QVERIFY(!orvanta::services::tutorial::selectTake(s, QStringLiteral("s1_t1"), &message));
}

void TestStepTakes::leadAndContentLength()
{
    // The lead is the first value minus the second, and it does not go below 0: 1000 - 2000 gives
    // 0.
    QCOMPARE(clampLeadMs(1000, 2000, 9000), qint64(0));
    // The difference of 4000 is cut to 2500, which leaves 500 ms of the 3000 ms video.
    QCOMPARE(clampLeadMs(5000, 1000, 3000), qint64(2500));
    // A negative second value gives no lead, although the plain difference of 5001 would be under
    // the cap.
    QCOMPARE(clampLeadMs(5000, -1, 9000), qint64(0));
    QCOMPARE(clampLeadMs(1200, 1000, 400), qint64(0));
    QCOMPARE(clampLeadMs(1200, 1000, 0), qint64(0));
    QCOMPARE(clampLeadMs(1200, 1000, 9000), qint64(200));
    // 300 ms is less than the 500 ms that must remain, so no lead is possible.
    QCOMPARE(maxLeadMs(300), qint64(0));

    // Content is the video length minus the lead, kept at 0 or above: 4000 - 6000 gives 0.
    QCOMPARE(takeContentMs({ { "video_ms", 4000 }, { "lead_ms", 6000 } }), qint64(0));
    QCOMPARE(takeContentMs({ { "video_ms", 4000 }, { "lead_ms", -50 } }), qint64(4000));
    QCOMPARE(takeContentMs({ { "video_ms", 4000 } }), qint64(4000));
    // A lead that is not a whole number counts as 0; it is not rounded.
    QCOMPARE(takeContentMs({ { "video_ms", 4000 }, { "lead_ms", 500.5 } }), qint64(4000));
    QCOMPARE(takeContentMs({ { "video_ms", -10 } }), qint64(0));
    // The presence of the key decides, not its value: a start of 0 counts, and a lead alone does
    // not.
    QVERIFY(takeHasContentStart({ { "content_start_epoch_ms", 0 } }));
    QVERIFY(!takeHasContentStart({ { "lead_ms", 0 } }));
}

void TestStepTakes::addTakePrunesOldestInactive()
{
    // An active take replaces the active one, and the old active take is then the oldest
    // inactive one, so it is pruned.
    TutorialStep s = stepWith("s1", { take("s1_t1", true), take("s1_t2", false), take("s1_t3", false) });
    // The returned paths are those of the takes dropped from the list, so a caller can tell which
    // files no longer have an entry.
    QCOMPARE(addTake(s, take("s1_t4", true), 3), QStringList { "takes/s1_t1.mp4" });
    QCOMPARE(idsOf(s), (QStringList { "s1_t2", "s1_t3", "s1_t4" }));
    QCOMPARE(activeId(s), QStringLiteral("s1_t4"));
    QCOMPARE(s.extra.value("take_seq").toInt(), 4);

    // With keep 1 and an active take, a failed new take is pruned at once, but its number is used.
    TutorialStep one = stepWith("s1", { take("s1_t1", true) });
    const QJsonObject failed = take("s1_t2", false, { { "interrupted", true }, { "reason", "x" } });
    QCOMPARE(addTake(one, failed, 1), QStringList { "takes/s1_t2.mp4" });
    QCOMPARE(idsOf(one), QStringList { "s1_t1" });
    QCOMPARE(one.extra.value("take_seq").toInt(), 2);
    // The list holds s1_t1 alone, so the 3 can come from take_seq alone. Without it the number of
    // the pruned take would be given out again.
    QCOMPARE(nextTakeId(one), QStringLiteral("s1_t3"));

    // A take with a smaller number does not lower take_seq; objects that are no takes stay.
    TutorialStep seq = stepWith("s1", { QJsonValue(5) });
    seq.extra.insert("take_seq", 9);
    QVERIFY(addTake(seq, take("s1_t3", true), 5).isEmpty());
    QCOMPARE(seq.extra.value("take_seq").toInt(), 9);
    QCOMPARE(seq.takes.at(0), QJsonValue(5));
}

void TestStepTakes::addTakeKeepBounds()
{
    // keep 0 acts as 1, keep 50 as 20.
    TutorialStep s = stepWith("s1", {});
    // All 25 takes are inactive, so nothing is protected and the oldest five go, leaving 6 to 25.
    for (int i = 1; i <= 25; ++i)
        addTake(s, take(QStringLiteral("s1_t%1").arg(i), false), 50);
    QCOMPARE(s.takes.size(), 20);
    QCOMPARE(idsOf(s).first(), QStringLiteral("s1_t6"));
    // The new take makes 21 entries; keeping one drops the other 20 in a single call.
    QCOMPARE(addTake(s, take("s1_t26", false), 0).size(), 20);
    QCOMPARE(idsOf(s), QStringList { "s1_t26" });
}

void TestStepTakes::selectTake()
{
    // s3_t2 is both stale and interrupted, to show that staleness is reported first.
    TutorialStep s = stepWith("s3",
        { take("s3_t1", true), take("s3_t2", false, { { "stale", true }, { "interrupted", true } }),
            take("s3_t3", false, { { "interrupted", true } }), take("s3_t4", false) });
    const QJsonArray before = s.takes;
    QString message;
    QVERIFY(!orvanta::services::tutorial::selectTake(s, "s3_t9", &message));
    QCOMPARE(message, QStringLiteral("步骤 s3 没有 take s3_t9。现有：s3_t1, s3_t2, s3_t3, s3_t4"));
    QVERIFY(!orvanta::services::tutorial::selectTake(s, "s3_t2", &message));
    QCOMPARE(message, QStringLiteral("take s3_t2 已过期：它录的是改口播之前的版本，不能再选用，请重录"));
    QVERIFY(!orvanta::services::tutorial::selectTake(s, "s3_t3", &message));
    QCOMPARE(message, QStringLiteral("take s3_t3 录制中途被停止，画面不完整，不能选用，请重录"));
    // Compared after three refusals: none of them may change the list, not even the active flag.
    QCOMPARE(s.takes, before);

    QVERIFY(orvanta::services::tutorial::selectTake(s, "s3_t4", &message));
    QCOMPARE(activeId(s), QStringLiteral("s3_t4"));
    // Counting the flags catches a selection that sets the new take but forgets to clear s3_t1.
    int active = 0;
    for (const QJsonValue& v : s.takes)
        active += v.toObject().value("active").toBool() ? 1 : 0;
    QCOMPARE(active, 1);

    TutorialStep empty = stepWith("s1", {});
    QVERIFY(!orvanta::services::tutorial::selectTake(empty, "s1_t1", &message));
    QCOMPARE(message, QStringLiteral("步骤 s1 没有 take s1_t1。现有：（无）"));
}

void TestStepTakes::staleAndRevoice()
{
    // One take per case: active and misaligned, stale, recorded without a voice, and one with a
    // known content start.
    TutorialStep s = stepWith("s1",
        { take("s1_t1", true, { { "video_ms", 9000 }, { "voice_ms", 3000 }, { "aligned", false } }),
            take("s1_t2", false, { { "stale", true } }),
            take("s1_t3", false, { { "unvoiced", true }, { "video_ms", 2000 } }),
            take("s1_t4", false, { { "video_ms", 9000 }, { "lead_ms", 4000 }, { "content_start_epoch_ms", 1 } }) });
    // A missing voice outweighs the active take. Once a voice is set the step counts as recorded,
    // although that take is marked as not aligned.
    QCOMPARE(settledStatus(s), StepStatus::NeedsVoice);
    s.voice = StepVoice {};
    QCOMPARE(settledStatus(s), StepStatus::Recorded);

    // Voice change: every take that is not stale waits for the new length.
    QCOMPARE(markTakesNeedRevoice(s), 3);
    QCOMPARE(applyRevoice(s, 5000), 3);
    const QJsonObject t1 = s.takes.at(0).toObject();
    QCOMPARE(t1.value("voice_ms").toInt(), 5000);
    QCOMPARE(t1.value("aligned").toBool(), false); // 9000 > 5000 × 1.5
    // s1_t1 has no content_start_epoch_ms, so it is judged by the legacy rule.
    QCOMPARE(t1.value("aligned_by").toString(), QStringLiteral("legacy"));
    QVERIFY(!t1.contains("needs_revoice"));
    // A take recorded without a voice is counted and loses its waiting mark, but it gets no voice
    // length to be measured against.
    const QJsonObject t3 = s.takes.at(2).toObject();
    QVERIFY(!t3.contains("needs_revoice"));
    QVERIFY(!t3.contains("voice_ms"));
    const QJsonObject t4 = s.takes.at(3).toObject();
    // 9000 - 4000 of lead leaves 5000, equal to the voice.
    QCOMPARE(t4.value("aligned").toBool(), true); // content 5000 by the window rule
    QCOMPARE(t4.value("aligned_by").toString(), QStringLiteral("window"));
    QVERIFY(!s.takes.at(1).toObject().contains("voice_ms"));
    QCOMPARE(applyRevoice(s, 5000), 0); // nothing waits any more

    // Narration change: every take becomes stale and none is active.
    QCOMPARE(markTakesStale(s), 3);
    QVERIFY(activeTake(s).isEmpty());
    // With no active take left the step falls back to Voiced, since its voice still exists.
    QCOMPARE(settledStatus(s), StepStatus::Voiced);
    QCOMPARE(markTakesStale(s), 0);
    // Stale takes cannot be used again, so they do not wait for a new voice either.
    QCOMPARE(markTakesNeedRevoice(s), 0);
    QVERIFY(findTake(s, "s1_t4").value("stale").toBool());
    QVERIFY(findTake(s, "s1_t9").isEmpty());
}

QTEST_GUILESS_MAIN(TestStepTakes)
#include "tst_step_takes.moc"
