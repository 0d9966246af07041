// style_analyze through a real dispatcher on a temporary styles folder, with a fake library
// and a fake transcriber: the source ladder, argument refusals, the gates and the estimate of
// paid recognition, its completion into the transcript cache, and the time-out.

#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "mcp/server/ToolOutcome.h"
#include "style/TranscriptCache.h"
#include "style/tools/StyleAnalysisRun.h"
#include "style/tools/StyleTools.h"
#include "support/AsNobody.h"
#include "support/SubtitleCorpus.h"
#include "support/TestEnv.h"
#include "support/TimeBound.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

#include <sys/stat.h>

using namespace orvanta;
using namespace orvanta::test;
using services::style::Cue;

namespace
{

// Held as UTF-8 bytes. The fake engine decodes it with fromUtf8, and the paid tests expect the
// same text both in the cost summary and in asr.engine, so all of them follow a change made here.
const char kEngine[] = "阿里云百炼 · 千问录音文件识别";

// Creates the parent folders first, so callers can name nested paths. The mkpath result is not
// checked because a missing folder makes open fail, which gives false as well. An existing file is
// replaced, and a short write counts as failure.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Two cues, 0 to 1500 ms and 2000 to 4000 ms, enough for a source to count as usable.
// paidCompletionFillsCache hands back the same lines and times as a transcript.
const QByteArray kSrt = "1\n00:00:00,000 --> 00:00:01,500\n大家好，今天讲排序。\n\n"
                        "2\n00:00:02,000 --> 00:00:04,000\n我们先看冒泡排序。\n";

// The fake transcriber's state: what it was asked and the completion it holds back.
struct FakeAsr {
    // Left empty, it lets a paid request go ahead. A text here is the reason quoted after
    // asr_unavailable.
    QString availability;
    // Yuan per hour of audio. Ten minutes cost 0.792 / 6 = 0.132, which the tool rounds up to
    // ¥0.14.
    double rate = 0.792;
    // One inner list per transcribe call, so size() counts the requests and at(0).size() the works
    // in the first one.
    QList<QList<mcp::StyleTranscribeJob>> submitted;
    // Empty until transcribe has been called, so tests wait for it to become callable before they
    // invoke it. It stays callable after the tool has already answered with a time-out.
    std::function<void(const QList<mcp::StyleTranscribeOutcome>&)> done;
};

struct AnalyzeHarness {
    QTemporaryDir dir;
    mcp::McpToolDispatcher dispatcher;
    mcp::CallContext context;
    mcp::McpCapabilities caps;
    QHash<int, mcp::StyleWorkSource> works;
    QHash<QString, int> workIds;
    // Counts each query to the library, including those for unknown ids, so a test can prove that
    // duplicates were collapsed before the lookup.
    int workLookups = 0;
    bool clientConnected = true;
    // Shared with the transcriber callbacks, which hold their own copies of the pointer and so
    // never depend on the harness still being there.
    std::shared_ptr<FakeAsr> asr = std::make_shared<FakeAsr>();

    explicit AnalyzeHarness(bool withTranscribe = true, int deadlineMs = 0)
    {
        // The configuration is one object for the whole process, so each harness loads it from its
        // own new folder, where no config.ini exists yet.
        Singleton<ConfigManager>::instance().load(dir.filePath("config.ini"));
        context.clientName = "claude-code";
        // Must equal the id accepted by the clientConnected callback below. With another id the
        // client would look departed and the work would stop unanswered.
        context.clientId = 1;
        dispatcher.setCapabilitiesProvider([this] { return caps; });
        mcp::StyleToolDeps deps;
        const QString styles = root();
        deps.stylesRoot = [styles] { return styles; };
        deps.workSource = [this](int id) -> std::optional<mcp::StyleWorkSource> {
            // Counted before the id is checked, because duplicatesCollapseAndListsAreCapped uses
            // an id that does not exist.
            ++workLookups;
            if (!works.contains(id))
                return std::nullopt;
            return works.value(id);
        };
        // Only paths registered through addWork, spelled the same way, belong to the library. Any
        // other video can be served by a subtitle file beside it or by the cache, but not by paid
        // recognition.
        deps.workIdForPath = [this](const QString& path) -> std::optional<int> {
            if (!workIds.contains(path))
                return std::nullopt;
            return workIds.value(path);
        };
        deps.capabilities = [this] { return caps; };
        // Limit on waiting for paid recognition. It keeps the time-out test short, yet leaves room
        // for the 50 ms pause in paidGates and the 200 ms pause in
        // timeoutAnswersOnceAndStillCaches, both of which expect the call to be still open.
        deps.analyzeTimeoutMs = 400;
        deps.analyzeDeadlineMs = deadlineMs;
        deps.clientConnected = [this](quint64 id) { return id == 1 && clientConnected; };
        const std::shared_ptr<FakeAsr> fake = asr;
        deps.transcriber.availability = [fake] { return fake->availability; };
        deps.transcriber.ratePerHourYuan = [fake] { return fake->rate; };
        deps.transcriber.engineName = [] { return QString::fromUtf8(kEngine); };
        if (withTranscribe)
            deps.transcriber.transcribe = [fake](const QList<mcp::StyleTranscribeJob>& jobs, auto done) {
                // Records the jobs and keeps the completion without calling it. A paid call
                // therefore stays open until the test invokes done or the time limit passes.
                fake->submitted.append(jobs);
                fake->done = std::move(done);
            };
        mcp::registerStyleTools(dispatcher, deps);
    }

    QString root() const { return dir.filePath("styles"); }
    // The pool is found as a child object of the dispatcher, so this works only after
    // registerStyleTools has run. Tests watch its active thread count to see whether analysis work
    // is still going on.
    QThreadPool* pool() { return dispatcher.findChild<mcp::StyleAnalysisPool*>()->pool(); }
    QString path(const QString& name) const { return dir.filePath(name); }

    // A library work whose video file exists (unless `onDisk` is false).
    int addWork(int id, const QString& name, qint64 durationMs, const QList<Cue>& cues = {}, bool onDisk = true)
    {
        const QString video = path(name);
        // With onDisk false no file is written and the record carries the same flag, so the
        // library's answer and the disk agree. The work is still registered under its path.
        if (onDisk)
            writeFile(video, "not really a video " + name.toUtf8());
        works.insert(id, mcp::StyleWorkSource { id, video, name, durationMs, onDisk, cues });
        workIds.insert(video, id);
        return id;
    }

    // Returns without waiting, for tests that act while the call is open: complete the
    // recognition, drop the client or let a limit pass. The outcome object is filled in later and
    // counts its answers in calls.
    std::shared_ptr<ToolOutcome> start(const QJsonObject& args)
    {
        return dispatchTool(dispatcher, context, "style_analyze", args);
    }

    // Runs the event loop for up to 10 seconds until the answer arrives. The result of the wait is
    // dropped, so a call that never answers shows up as a mismatch in the caller's comparison.
    ToolOutcome call(const QJsonObject& args)
    {
        auto out = start(args);
        (void)QTest::qWaitFor([&] { return out->done(); }, 10000);
        return *out;
    }

    // Empty when the call succeeded, so comparing with an expected refusal also fails if the tool
    // accepted the arguments.
    QString refused(const QJsonObject& args)
    {
        const ToolOutcome out = call(args);
        return out.result.value("isError").toBool() ? out.text() : QString();
    }

    // On an error the refusal is printed and an empty object returned. The comparisons that follow
    // then fail, with the cause visible in the test log.
    QJsonObject analysed(const QJsonObject& args)
    {
        const ToolOutcome out = call(args);
        if (out.result.value("isError").toBool())
            qWarning("style_analyze failed: %s", qPrintable(out.text()));
        return out.result.value("isError").toBool() ? QJsonObject() : out.data();
    }
};

// A negative maxCost leaves max_cost out of the arguments altogether, while 0 is sent as an
// explicit limit.
QJsonObject sources(const QJsonObject& s, double maxCost = -1)
{
    QJsonObject args { { "sources", s } };
    if (maxCost >= 0)
        args.insert("max_cost", maxCost);
    return args;
}

// The longest delay of a 10 ms timer on this thread while `running` holds.
qint64 longestStall(const std::function<bool()>& running, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 worst = 0;
    QTimer beat;
    beat.setInterval(10);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        // The time between two beats less the planned 10 ms. Beats at 10 ms and 135 ms give 135 -
        // 10 - 10 = 115 ms during which this thread could not serve its events.
        worst = std::max(worst, clock.elapsed() - last - 10);
        last = clock.elapsed();
    });
    beat.start();
    // The beat fires only while qWait runs the event loop. The loop also ends at timeoutMs with
    // running() still true, so the caller has to check separately that the work has stopped.
    while (running() && clock.elapsed() < timeoutMs)
        QTest::qWait(10);
    return worst;
}

// "origin" of each analysed source, in order.
QStringList origins(const QJsonObject& data)
{
    QStringList out;
    for (const QJsonValue& s : data.value("sources").toArray())
        out << s["origin"].toString();
    return out;
}

} // namespace

// Each test function builds its own AnalyzeHarness, so no library, cache or transcriber state
// passes from one to the next; only the environment in m_env is shared. Functions ending in _data
// supply the rows for the function of the same name, which runs once per row.
class TestStyleAnalyze : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void ladder();
    void refusals_data();
    void refusals();
    void linksOnlyAndDataFolder();
    void videoShapesNameTheirReason();
    void paidGates_data();
    void paidGates();
    void paidCompletionFillsCache();
    void allFailed();
    void timeoutAnswersOnceAndStillCaches();
    void duplicatesCollapseAndListsAreCapped();
    void departedClientStopsTheWork();
    void deadlineStopsTheWork();
    void draftsOfOneMinuteGetTheirOwnIds();

private:
    std::unique_ptr<TestEnv> m_env;
};

// Qt Test runs this before all other test functions and skips them if it fails, so none runs
// without a valid environment.
void TestStyleAnalyze::initTestCase()
{
    m_env = std::make_unique<TestEnv>();
    QVERIFY(m_env->isValid());
}

// Walks one call through the whole source ladder. Stored subtitles come first, then a subtitle
// file beside the video, then the transcript cache; paid recognition is considered only if nothing
// free was found. Five sources are analysed and six are skipped, each with its own reason.
void TestStyleAnalyze::ladder()
{
    AnalyzeHarness h;
    QVERIFY(writeFile(h.path("subs/a.srt"), kSrt));
    QVERIFY(writeFile(h.path("subs/empty.srt"), "no timing here\n\n"));
    // Lies two levels below the folder passed as subtitle_dirs' parent path, so finding it needs a
    // search through subfolders.
    QVERIFY(writeFile(h.path("folder/deep/b.vtt"), "WEBVTT\n\n00:00.000 --> 00:01.000\n第二个样例\n"));
    // A work with stored subtitles and a subtitle file beside it: the stored lines win.
    h.addWork(1, "stored.mp4", 60000, { { 0, 1000, "库里的字幕" } });
    QVERIFY(writeFile(h.path("stored.srt"), kSrt));
    // A work whose .srt gives nothing: the .vtt is never read, the cache answers.
    h.addWork(2, "cached.mp4", 60000);
    QVERIFY(writeFile(h.path("cached.srt"), ""));
    QVERIFY(writeFile(h.path("cached.vtt"), "WEBVTT\n\n00:00.000 --> 00:01.000\n不该读到\n"));
    services::style::TranscriptCache cache(h.root() + "/_cache", 20971520);
    // Written to the _cache folder under the styles root, where the tool looks too. The key comes
    // from the video's path, so the same path has to be used for keyFor, for put and for the
    // library work.
    QVERIFY(cache.put(cache.keyFor(h.path("cached.mp4")), h.path("cached.mp4"), { { 0, 900, "缓存里的" } }));
    h.addWork(3, "gone.mp4", 60000, {}, false);
    h.addWork(4, "needs-asr.mp4", 60000);
    // This video and lonely.mp4 are not added through addWork, so the library does not know them.
    // One has a .vtt beside it and the other has nothing.
    QVERIFY(writeFile(h.path("outside.mp4"), "video"));
    QVERIFY(writeFile(h.path("outside.vtt"), "WEBVTT\n\n00:00.000 --> 00:01.000\n旁边的字幕\n"));
    QVERIFY(writeFile(h.path("lonely.mp4"), "video"));

    // The blank entry in subtitle_files is dropped silently: it appears neither among the analysed
    // sources nor in the skipped list.
    const QJsonObject data = h.analysed(
        sources({ { "subtitle_files", QJsonArray { h.path("subs/a.srt"), h.path("subs/empty.srt"), " " } },
                    { "subtitle_dirs", h.path("folder") }, { "work_ids", QJsonArray { 1, 2, 3, 99, 4 } },
                    { "videos", QJsonArray { h.path("outside.mp4"), h.path("lonely.mp4"), h.path("nowhere.mp4") } } },
            100));
    QCOMPARE(origins(data), QStringList({ "file", "file", "library", "asr_cache", "sidecar" }));
    const QJsonArray analysed = data.value("sources").toArray();
    QCOMPARE(analysed.at(1)["type"].toString(), QString("subtitle_dir"));
    QCOMPARE(analysed.at(3)["work_id"].toInt(), 2);
    QCOMPARE(analysed.at(4)["type"].toString(), QString("video"));
    QCOMPARE(analysed.at(4)["path"].toString(), h.path("outside.mp4"));
    // The order is part of the check: subtitle files, works, videos, and last the work that would
    // need recognition. That last reason can be given only once the whole ladder has shown that
    // free sources exist.
    QCOMPARE(data.value("skipped").toArray(),
        QJsonArray({ QJsonObject { { "path", h.path("subs/empty.srt") }, { "reason", "empty — 没解析出字幕" } },
            QJsonObject { { "path", h.path("gone.mp4") }, { "work_id", 3 },
                { "reason", "file_missing — 作品文件不在了，也没有字幕" } },
            QJsonObject { { "work_id", 99 }, { "reason", "not_found — 作品库里没有，works_list 看准确 id" } },
            QJsonObject { { "path", h.path("lonely.mp4") },
                { "reason",
                    "not_in_library — 旁边没有同名字幕，也不在 Orvanta "
                    "作品库里（计费识别只对作品库里的作品做）。给它配一份同名 "
                    ".srt，或先导入作品库再传 work_ids" } },
            QJsonObject { { "path", h.path("nowhere.mp4") }, { "reason", "not_found — 视频不存在" } },
            QJsonObject { { "path", h.path("needs-asr.mp4") }, { "work_id", 4 },
                { "reason", "not_transcribed — 已有免费字幕来源，没有走计费识别" } } }));
    QCOMPARE(data.value("asr").toObject(), QJsonObject({ { "used", false } }));
    QVERIFY(h.asr->submitted.isEmpty()); // free sources exist: nothing paid, whatever max_cost allows
    QCOMPARE(data.value("analyzed"), QJsonValue(true));
    QVERIFY(!data.contains("warnings"));
    const QJsonObject meta = data["draft_profile"]["meta"].toObject();
    QCOMPARE(meta.value("instructor").toString(), QString("qingshanke")); // the default instructor
    QCOMPARE(meta.value("name").toString(), QString("（待命名）基于 5 个样例的分析"));
}

// Pins the exact refusal texts, and with them which problem is reported when a call has several.
void TestStyleAnalyze::refusals_data()
{
    QTest::addColumn<QJsonObject>("args");
    QTest::addColumn<QString>("refusal");
    // The file need not exist, because the instructor is checked before any source is read.
    const QJsonObject one { { "subtitle_files", "/x.srt" } };
    QTest::newRow("builtin instructor") << QJsonObject { { "instructor", "builtin" }, { "sources", one } }
                                        << "[notfound] 讲师 builtin 不存在。调 instructor_list 看现有讲师，或先 "
                                           "instructor_save 建讲师";
    // The reply shows the name without the surrounding spaces, so the instructor is trimmed before
    // the lookup.
    QTest::newRow("unknown instructor") << QJsonObject { { "instructor", " nobody " }, { "sources", one } }
                                        << "[notfound] 讲师 nobody 不存在。调 instructor_list 看现有讲师，或先 "
                                           "instructor_save 建讲师";
    QTest::newRow("list of numbers") << sources({ { "videos", QJsonArray { "/a.mp4", 3 } } })
                                     << "[invalid] sources.videos 必须是字符串数组";
    // Both fields have a wrong type, and the reply names work_ids rather than subtitle_dirs.
    QTest::newRow("bad work id, later problem wins")
        << sources({ { "subtitle_dirs", 5 }, { "work_ids", QJsonArray { 1, 2.5 } } })
        << "[invalid] sources.work_ids 必须是正整数数组（works_list 的 id）";
    // QJsonObject keeps its keys sorted, so alpha is visited before zeta whatever the order
    // written here. The reply names zeta, the last one visited.
    QTest::newRow("two unknown keys") << sources({ { "zeta", 1 }, { "alpha", 1 }, { "videos", "/v.mp4" } })
                                      << "[invalid] sources 不认识的字段：zeta。允许：subtitle_files, subtitle_dirs, "
                                         "subtitle_dir, platform_urls, videos, work_ids";
    QTest::newRow("only an empty entry") << sources({ { "subtitle_files", QJsonArray { "  " } } })
                                         << "[invalid] sources 至少给一类来源：subtitle_files / subtitle_dirs / "
                                            "platform_urls / videos / work_ids";
    // The leading space stays part of the path and shows up in the reply. A string given for
    // work_ids causes neither a type refusal nor a not_found reason.
    QTest::newRow("a string is kept as it is")
        << sources({ { "subtitle_files", " /nonexistent.srt" }, { "work_ids", "7" } })
        << "[invalid] no_usable_source — 没有可分析的字幕：字幕文件不存在，已跳过： /nonexistent.srt";
    // The running test program serves as a file that surely exists but has no subtitle format. The
    // reason for the work comes before the warning for the file, although the file is listed first
    // in the arguments.
    QTest::newRow("unknown work and a bad format")
        << sources({ { "subtitle_files", QCoreApplication::applicationFilePath() }, { "work_ids", QJsonArray { 8 } } })
        << "[invalid] no_usable_source — 没有可分析的字幕：not_found — 作品库里没有，works_list 看准确 "
           "id；不认识的字幕格式（只支持 srt / vtt / ass / txt），已跳过："
            + QCoreApplication::applicationFilePath();
}

void TestStyleAnalyze::refusals()
{
    QFETCH(QJsonObject, args);
    QFETCH(QString, refusal);
    AnalyzeHarness h;
    QCOMPARE(h.refused(args), refusal);
}

// A video path with something there that is no video file is told with the reader's reason,
// not as missing; a FIFO holds nothing.
void TestStyleAnalyze::videoShapesNameTheirReason()
{
    AnalyzeHarness h;
    // One usable subtitle lets the call succeed, so the skipped list comes back as data. Without
    // it the answer would be a no_usable_source refusal.
    QVERIFY(writeFile(h.path("subs/a.srt"), kSrt));
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so
    // the file's kind has to be found out without such an open.
    QCOMPARE(::mkfifo(QFile::encodeName(h.path("fifo.mp4")).constData(), 0600), 0);
    QVERIFY(QDir().mkpath(h.path("dir.mp4")));
    const QJsonObject data = h.analysed(sources({ { "subtitle_files", QJsonArray { h.path("subs/a.srt") } },
        { "videos", QJsonArray { h.path("fifo.mp4"), h.path("dir.mp4") } } }));
    QCOMPARE(data.value("skipped").toArray(),
        QJsonArray({ QJsonObject { { "path", h.path("fifo.mp4") }, { "reason", "unreadable — 视频读不了（不是普通文件）" } },
            QJsonObject { { "path", h.path("dir.mp4") }, { "reason", "unreadable — 视频读不了（这是一个文件夹）" } } }));
    // A video its user may not read (asked as nobody, as root reads everything).
    QVERIFY(placeUnreadable(h.dir.path(), h.path("secret.mp4")));
    // Created only after the unreadable file is in place. Being declared after the harness, it
    // ends before the harness removes its temporary folder.
    const ActingAsNobody nobody;
    QVERIFY(nobody.active());
    const QJsonObject secret = h.analysed(sources(
        { { "subtitle_files", QJsonArray { h.path("subs/a.srt") } }, { "videos", QJsonArray { h.path("secret.mp4") } } }));
    QCOMPARE(secret.value("skipped").toArray(),
        QJsonArray({ QJsonObject { { "path", h.path("secret.mp4") }, { "reason", "unreadable — 视频读不了（没有读权限）" } } }));
}

void TestStyleAnalyze::linksOnlyAndDataFolder()
{
    AnalyzeHarness h;
    // A subtitle file inside the program's data folder is never read, even when named.
    const QString secret = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/logs/app.srt";
    // The file exists and holds valid cues, so the warning that it does not exist can come only
    // from where it lies.
    QVERIFY(writeFile(secret, kSrt));
    const QJsonObject data = h.analysed(
        sources({ { "platform_urls", QJsonArray { "https://example.com/v/1" } }, { "subtitle_files", secret } }));
    // Links alone give no subtitles to analyse, yet the call is not an error: it returns hints for
    // fetching them and the next step to take.
    QCOMPARE(data.value("analyzed"), QJsonValue(false));
    QCOMPARE(data.value("platform_hints").toArray().at(0)["url"].toString(), QString("https://example.com/v/1"));
    QCOMPARE(data.value("warnings").toArray(), QJsonArray({ "字幕文件不存在，已跳过：" + secret }));
    QCOMPARE(data.value("next").toString(),
        QString("先按 platform_hints 用 Quillmoor get_transcript 取字幕存成本地文件，再以 subtitle_files 重新调 "
                "style_analyze"));
}

// Each row is one combination of price, limit, switch and engine state for a single work without
// any subtitles. An empty refusal means that the job must reach the transcriber.
void TestStyleAnalyze::paidGates_data()
{
    QTest::addColumn<qint64>("durationMs");
    QTest::addColumn<double>("rate");
    QTest::addColumn<double>("maxCost"); // below 0: none given
    QTest::addColumn<bool>("tts");
    QTest::addColumn<QString>("availability");
    QTest::addColumn<QString>("refusal"); // empty: submitted
    // 600000 ms is a sixth of an hour, so 0.792 / 6 = 0.132, rounded up to the next fen as 0.14.
    // The same figure returns as the smallest max_cost that would be accepted.
    const QString summary = QStringLiteral("识别 1 条共 10 分钟预计 ¥0.14（%1 ¥0.792/小时）").arg(kEngine);
    const QString free
        = "免费的做法：用 Quillmoor get_transcript 取平台字幕、或给视频配同名 .srt，再以 subtitle_files 调";
    QTest::newRow("no max_cost") << qint64(600000) << 0.792 << -1.0 << true << QString()
                                 << "[invalid] asr_cost_exceeds_max — 这些来源没有字幕，" + summary
            + "，超过 max_cost ¥0.00，一个请求都没发。" + free + "；确要识别：先征得用户同意，再传 max_cost ≥ 0.14";
    QTest::newRow("one fen short") << qint64(600000) << 0.792 << 0.13 << true << QString()
                                   << "[invalid] asr_cost_exceeds_max — 这些来源没有字幕，" + summary
            + "，超过 max_cost ¥0.13，一个请求都没发。" + free + "；确要识别：先征得用户同意，再传 max_cost ≥ 0.14";
    // The limit is inclusive: an estimate of 0.14 passes a max_cost of 0.14.
    QTest::newRow("exactly the estimate") << qint64(600000) << 0.792 << 0.14 << true << QString() << QString();
    // 46 minutes at 3.3 ¥/h are ¥2.53 once the floating-point error is kept out of the ceiling.
    QTest::newRow("46 minutes at 3.3") << qint64(2760000) << 3.3 << 2.53 << true << QString() << QString();
    // At rate 0 the estimate is 0, which does not exceed the limit of ¥0.00 that applies when
    // max_cost is missing, so no consent figure is needed.
    QTest::newRow("free engine") << qint64(600000) << 0.0 << -1.0 << true << QString() << QString();
    // The engine reports a problem as well, but only the switch is mentioned, so the switch is
    // checked before the engine's availability.
    QTest::newRow("switch off first") << qint64(600000) << 0.792 << 5.0 << false << QString("识别正忙")
                                      << "[denied] asr_not_allowed — 这些来源没有字幕，需要计费识别（" + summary
            + "）；计费的云语音服务（配音 / 识别）共用「设置 → MCP 接入 → "
              "允许配音」开关，现在关着。请把开关名转告用户。"
            + free;
    QTest::newRow("not available") << qint64(600000) << 0.792 << 5.0 << true << QString("本地优先模式已开，不上传音频")
                                   << "[error] asr_unavailable — 本地优先模式已开，不上传音频。配好后" + summary + "；"
            + free;
}

void TestStyleAnalyze::paidGates()
{
    QFETCH(qint64, durationMs);
    QFETCH(double, rate);
    QFETCH(double, maxCost);
    QFETCH(bool, tts);
    QFETCH(QString, availability);
    QFETCH(QString, refusal);
    AnalyzeHarness h;
    h.caps.allowTts = tts;
    h.asr->rate = rate;
    h.asr->availability = availability;
    h.addWork(5, "talk.mp4", durationMs);
    auto out = h.start(sources({ { "work_ids", QJsonArray { 5 } } }, maxCost));
    // Long enough for a refusal to arrive, and well below the 400 ms limit, so an accepted job is
    // still waiting when the checks below run.
    QTest::qWait(50);
    if (!refusal.isEmpty()) {
        QVERIFY(out->done());
        QCOMPARE(out->text(), refusal);
        QVERIFY(h.asr->submitted.isEmpty());
        return;
    }
    // The fake never completes here, so an answer at this point would mean that the tool replied
    // without waiting for the recognition.
    QVERIFY(!out->done());
    QCOMPARE(h.asr->submitted.size(), 1);
    QCOMPARE(h.asr->submitted.at(0).at(0).workId, 5);
    QCOMPARE(h.asr->submitted.at(0).at(0).durationMs, durationMs);
}

void TestStyleAnalyze::paidCompletionFillsCache()
{
    AnalyzeHarness h;
    h.addWork(5, "one.mp4", 600000);
    h.addWork(6, "two.mp4", 600000);
    const QJsonObject args = sources({ { "work_ids", QJsonArray { 5, 6 } } }, 1);
    auto out = h.start(args);
    QTRY_VERIFY(h.asr->done);
    QCOMPARE(h.asr->submitted.at(0).size(), 2);
    // The outcomes arrive in a different order from the jobs and include work 77, which was never
    // submitted. They must be matched by work id, and the stranger must leave no trace in the
    // sources or the failures.
    h.asr->done({ { 77, true, {}, { { 0, 500, "没提交的" } } }, { 6, false, "上传失败", {} },
        { 5, true, {}, { { 0, 1500, "大家好，今天讲排序。" }, { 2000, 4000, "我们先看冒泡排序。" } } } });
    QTRY_VERIFY(out->done());
    QCOMPARE(out->calls, 1);
    const QJsonObject data = out->data();
    // Two works of 600 s make 1200 s, and 1200 / 3600 × 0.792 = 0.264, rounded up to 0.27.
    // Rounding each work on its own would give 0.28, so the ceiling is applied once to the total.
    // Items and cost cover the failed work too.
    QCOMPARE(data.value("asr").toObject(),
        QJsonObject({ { "used", true }, { "engine", kEngine }, { "items", 2 }, { "duration_s", 1200 },
            { "rate_per_hour_yuan", 0.792 }, { "estimated_cost_yuan", 0.27 },
            { "failed", QJsonArray { QJsonObject { { "work_id", 6 }, { "reason", "上传失败" } } } } }));
    QCOMPARE(origins(data), QStringList({ "asr" }));
    const QString key = services::style::TranscriptCache::keyFor(h.path("one.mp4"));
    QVERIFY(QFileInfo(h.root() + "/_cache/" + key + ".json").isFile());

    // The same call again finds the transcript in the cache and pays for nothing: the failed
    // work is left out because a free source exists now.
    const QJsonObject again = h.analysed(args);
    QCOMPARE(origins(again), QStringList({ "asr_cache" }));
    QCOMPARE(again.value("asr").toObject(), QJsonObject({ { "used", false } }));
    QCOMPARE(again.value("skipped").toArray().at(0)["reason"].toString(),
        QString("not_transcribed — 已有免费字幕来源，没有走计费识别"));
    QCOMPARE(h.asr->submitted.size(), 1);
}

// A recognition that reports success but returns no cues counts as a failure. With no other source
// left, the whole call becomes an error that lists the reason for each work.
void TestStyleAnalyze::allFailed()
{
    AnalyzeHarness h;
    h.addWork(5, "one.mp4", 60000);
    auto out = h.start(sources({ { "work_ids", QJsonArray { 5 } } }, 1));
    QTRY_VERIFY(h.asr->done);
    h.asr->done({ { 5, true, {}, {} } });
    QTRY_VERIFY(out->done());
    QCOMPARE(out->text(),
        QString("[error] asr_failed — 识别没有得到可分析的内容：[{\"reason\":\"没有识别出内容\",\"work_id\":5}]"));
}

void TestStyleAnalyze::timeoutAnswersOnceAndStillCaches()
{
    AnalyzeHarness h;
    h.addWork(5, "slow.mp4", 60000);
    auto out = h.start(sources({ { "work_ids", QJsonArray { 5 } } }, 1));
    QTRY_VERIFY(h.asr->done);
    QTest::qWait(200);
    QVERIFY(!out->done()); // the limit is 400 ms
    QTRY_VERIFY(out->done());
    QCOMPARE(out->text(),
        QString(
            "[busy] asr_in_progress — 识别还没完成（已提交，后台继续）。完成后结果进转写缓存：过几分钟用同样参数再调 "
            "style_analyze，命中缓存不再计费"));
    // The completion comes after the call has been answered. It must still write the transcript to
    // the cache, so that a repeated call need not pay again, but must not answer a second time.
    h.asr->done({ { 5, true, {}, { { 0, 1000, "终于好了" } } } });
    QTest::qWait(100);
    QCOMPARE(out->calls, 1);
    const QString key = services::style::TranscriptCache::keyFor(h.path("slow.mp4"));
    QVERIFY(QFileInfo(h.root() + "/_cache/" + key + ".json").isFile());
}

void TestStyleAnalyze::duplicatesCollapseAndListsAreCapped()
{
    AnalyzeHarness h;
    // 200,000 copies of one unknown work id: looked up once, answered at once with one reason.
    QJsonArray same;
    for (int i = 0; i < 200000; ++i)
        same.append(7);
    QCOMPARE(h.refused(sources({ { "work_ids", same } })),
        QString("[invalid] no_usable_source — 没有可分析的字幕：not_found — 作品库里没有，works_list 看准确 id"));
    QCOMPARE(h.workLookups, 1);

    // More than 200 different entries in one list: refused before anything is looked up.
    QJsonArray ids;
    QJsonArray videos;
    // Each video is added twice, giving 402 entries and 201 different ones. The refusal reports
    // 201, so the cap applies after duplicates are removed.
    for (int i = 1; i <= 201; ++i) {
        ids.append(i);
        videos.append(h.path(QStringLiteral("v%1.mp4").arg(i)));
        videos.append(h.path(QStringLiteral("v%1.mp4").arg(i)));
    }
    QCOMPARE(h.refused(sources({ { "work_ids", ids } })),
        QString("[invalid] sources.work_ids 最多 200 条（去掉重复后还有 201 条），请分批调用"));
    QCOMPARE(h.refused(sources({ { "videos", videos } })),
        QString("[invalid] sources.videos 最多 200 条（去掉重复后还有 201 条），请分批调用"));
    QCOMPARE(h.workLookups, 1);
    // Entries have a length limit of their own, 4096 characters, which this single string of 5000
    // exceeds.
    QCOMPARE(h.refused(sources({ { "platform_urls", QString(5000, 'a') } })),
        QString("[invalid] sources.platform_urls 里有一条超过 4096 字，不是路径或链接"));

    // Twenty copies of a video whose transcript is cached: one source, one reading of the cache.
    QVERIFY(writeFile(h.path("talk.mp4"), "video"));
    services::style::TranscriptCache cache(h.root() + "/_cache", 20971520);
    QVERIFY(cache.put(cache.keyFor(h.path("talk.mp4")), h.path("talk.mp4"), { { 0, 900, "缓存里的" } }));
    QJsonArray twenty;
    for (int i = 0; i < 20; ++i)
        twenty.append(h.path("talk.mp4"));
    QCOMPARE(origins(h.analysed(sources({ { "videos", twenty } }))), QStringList { "asr_cache" });
}

void TestStyleAnalyze::departedClientStopsTheWork()
{
    AnalyzeHarness h;
    QVERIFY(writeVariedSubtitles(h.path("corpus"), 40, 250000));
    auto out = h.start(sources({ { "subtitle_dirs", h.path("corpus") } }));
    // The client may leave only once a worker is really running; otherwise the test would not show
    // that work in progress is stopped.
    QTRY_VERIFY(h.pool()->activeThreadCount() > 0);
    QTest::qWait(300);
    h.clientConnected = false;
    QElapsedTimer sinceGone;
    sinceGone.start();
    // The GUI thread stays free throughout; the work stops soon after the client has gone.
    const qint64 stall = longestStall([&] { return h.pool()->activeThreadCount() > 0; }, 30000);
    ORVANTA_TIME_BOUND(sinceGone.elapsed() < 2000, QString::number(sinceGone.elapsed()));
    ORVANTA_TIME_BOUND(stall < 100, QString::number(stall));
    // A further pause before the last checks, so that work started again or a late answer would be
    // noticed.
    QTest::qWait(300);
    QCOMPARE(h.pool()->activeThreadCount(), 0);
    QVERIFY(!out->done()); // nobody is left to answer
}

void TestStyleAnalyze::deadlineStopsTheWork()
{
    // 500 ms is the limit for the analysis itself, separate from the 400 ms for recognition, and
    // appears in the refusal as 0.5 seconds.
    AnalyzeHarness h(true, 500);
    QVERIFY(writeVariedSubtitles(h.path("corpus"), 40, 250000));
    auto out = h.start(sources({ { "subtitle_dirs", h.path("corpus") } }));
    QTRY_VERIFY_WITH_TIMEOUT(out->done(), 10000);
    QCOMPARE(
        out->text(), QString("[timeout] analyze_timeout — 0.5 秒内没分析完，已停止。请少给一些字幕（分批调用）再试"));
    // The answer may come before the workers have noticed the stop, so the pool gets up to 2
    // seconds to become idle.
    QTRY_VERIFY_WITH_TIMEOUT(h.pool()->activeThreadCount() == 0, 2000);
    QTest::qWait(300);
    QCOMPARE(out->calls, 1);
}

// Both drafts come from the same file in quick succession. The first is saved before the second
// analysis starts, so the second id is chosen with the first draft already on disk.
void TestStyleAnalyze::draftsOfOneMinuteGetTheirOwnIds()
{
    AnalyzeHarness h;
    QVERIFY(writeFile(h.path("a.srt"), kSrt));
    QStringList ids;
    for (int i = 0; i < 2; ++i) {
        const QJsonObject draft
            = h.analysed(sources({ { "subtitle_files", h.path("a.srt") } })).value("draft_profile").toObject();
        ids.append(draft["meta"]["id"].toString());
        auto saved
            = dispatchTool(h.dispatcher, h.context, "style_save", { { "profile", draft }, { "status", "draft" } });
        QVERIFY2(!saved->result.value("isError").toBool(), qPrintable(saved->text()));
    }
    // The ids are compared first because a single file would satisfy both existence checks below
    // if they were equal.
    QVERIFY(ids.at(0) != ids.at(1));
    for (const QString& id : ids)
        QVERIFY(QFileInfo(h.root() + "/qingshanke/" + id + ".json").isFile());
}

// Supplies main() with the application object that the event loop waits and applicationFilePath()
// need. The moc file is included after it because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_MAIN(TestStyleAnalyze)
#include "tst_style_analyze.moc"
