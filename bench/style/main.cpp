// The style analysis at its caps, each case in a child process of its own so that its peak
// memory is its own:
//   fixed  200 SRT files, about 20 MiB, built from eight fixed phrases;
//   varied 200 SRT files, about 20 MiB, of narration drawn from a varied vocabulary (a seeded
//          generator: a few thousand words over the common Han characters, used with Zipf-like
//          frequencies, sentences of varying length and punctuation);
//   line   one .txt file holding a single 9 MB line of the same vocabulary without punctuation.
// Each child collects, reads, parses and analyses its files on a thread of its own, as the
// style tool does on its pool, while a 10 ms heartbeat runs on the main thread; it prints the
// time, its peak resident memory and the longest heartbeat delay. A last child starts the
// varied analysis and sets its cancel flag after one second: how long the work took to stop.
// The parent prints one line per case; the limits are 10 s and 1024 MB per case.

#include "common/PeakMemory.h"
#include "style/StyleAnalysis.h"
#include "style/SubtitleSources.h"
#include "support/GuiHeartbeat.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFutureWatcher>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtConcurrent>

#include <atomic>
#include <cstdio>
#include <random>

namespace
{

using namespace orvanta::services::style;

constexpr int kFiles = 200;
constexpr qint64 kBytesPerFile = 20 * 1048576 / kFiles - 4096;
constexpr qint64 kLineBytes = 9 * 1000 * 1000;
constexpr double kMaxSeconds = 10;
constexpr double kMaxPeakMb = 1024;

QString clock(qint64 ms)
{
    return QStringLiteral("%1:%2:%3,%4")
        .arg(ms / 3600000, 2, 10, QLatin1Char('0'))
        .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// Text of one sentence at a time: the old fixed corpus or the varied vocabulary.
class Narration
{
public:
    explicit Narration(bool varied, quint32 seed)
        : m_varied(varied)
        , m_random(seed)
    {
        if (!varied)
            return;
        // 6000 words of one to four characters over the 3500 most common code points of the
        // CJK block, a tenth of them ASCII terms; Zipf-like weights 1 / rank.
        std::uniform_int_distribution<int> han(0x4E00, 0x4E00 + 3499);
        std::uniform_int_distribution<int> length(1, 4);
        std::uniform_int_distribution<int> ascii('a', 'z');
        std::vector<double> weights;
        for (int rank = 1; rank <= 6000; ++rank) {
            QString word;
            const int n = length(m_random);
            const bool term = rank % 10 == 0;
            for (int i = 0; i < n + (term ? 2 : 0); ++i)
                word += term ? QChar(ascii(m_random)) : QChar(han(m_random));
            m_words.append(word);
            weights.push_back(1.0 / rank);
        }
        m_pick = std::discrete_distribution<int>(weights.begin(), weights.end());
    }

    QString sentence(int i, int seed)
    {
        if (!m_varied)
            return fixedPhrases().at((i * 7 + seed) % 8) + fixedPhrases().at((i + seed) % 8);
        static const QStringList marks { "，", "。", "！", "？", "；", "、", "：" };
        std::uniform_int_distribution<int> words(4, 22);
        std::uniform_int_distribution<int> mark(0, int(marks.size()) - 1);
        QString out;
        const int n = words(m_random);
        for (int w = 0; w < n; ++w) {
            out += m_words.at(m_pick(m_random));
            if (w % 6 == 5)
                out += marks.at(mark(m_random));
        }
        return out + QStringLiteral("。");
    }

    QString run(qsizetype units)
    {
        QString out;
        while (out.size() < units)
            out += m_words.at(m_pick(m_random));
        return out;
    }

private:
    static const QStringList& fixedPhrases()
    {
        static const QStringList list { QStringLiteral("大家好，欢迎回到今天的课程。"),
            QStringLiteral("接下来我们看一下这个按钮怎么用！"), QStringLiteral("其实吧，这一步很多人会做错"),
            QStringLiteral("先打开设置，再点右上角的菜单"), QStringLiteral("注意这里的参数要填对；"),
            QStringLiteral("好，我们下期再见！"), QStringLiteral("这个功能在 2.3 版本以后才有"),
            QStringLiteral("你可以把它理解成一个开关？") };
        return list;
    }

    bool m_varied;
    std::mt19937 m_random;
    QStringList m_words;
    std::discrete_distribution<int> m_pick;
};

void writeSrtCorpus(const QString& dir, bool varied)
{
    Narration narration(varied, 20240611);
    for (int f = 0; f < kFiles; ++f) {
        QByteArray out;
        qint64 t = 1500 + f * 7;
        for (int i = 1; out.size() < kBytesPerFile; ++i) {
            const qint64 end = t + 1200 + (i * 37 + f) % 2400;
            out += QStringLiteral("%1\n%2 --> %3\n%4\n\n")
                       .arg(i)
                       .arg(clock(t), clock(end), narration.sentence(i, f))
                       .toUtf8();
            t = end + ((i % 11) == 0 ? 2600 : 150 + (i * 13) % 700);
        }
        writeBytes(QStringLiteral("%1/episode-%2.srt").arg(dir).arg(f, 3, 10, QLatin1Char('0')), out);
    }
}

void writeLine(const QString& dir)
{
    Narration narration(true, 7);
    // Three UTF-8 bytes per Han character, one per ASCII letter: about 9 MB.
    QByteArray line = narration.run(kLineBytes / 3 + 200000).toUtf8();
    line.truncate(kLineBytes);
    while (!line.isEmpty() && (quint8(line.back()) & 0xC0) == 0x80)
        line.chop(1);
    if (!line.isEmpty() && quint8(line.back()) >= 0xC0)
        line.chop(1);
    writeBytes(dir + QStringLiteral("/one-line.txt"), line);
}

struct Outcome {
    double collectParseMs = 0;
    double analyseMs = 0;
    qint64 cues = 0;
    qint64 bytes = 0;
    int catchphrases = 0;
};

Outcome runAnalysis(const QString& dir, const std::atomic_bool* cancelled)
{
    Outcome outcome;
    QElapsedTimer clock;
    clock.start();
    const CollectedFiles collected = collectSubtitleFiles({}, { dir }, 200, 20971520);
    QList<AnalyzeSource> sources;
    for (const QString& path : collected.files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        AnalyzeSource source;
        source.type = QStringLiteral("subtitle_dir");
        source.path = path;
        source.title = QFileInfo(path).fileName();
        source.origin = QStringLiteral("file");
        source.root = collected.rootOf.value(path);
        source.cues = parseSubtitle(file.readAll(), *formatForPath(path));
        outcome.cues += source.cues.size();
        sources.append(std::move(source));
    }
    outcome.bytes = collected.totalBytes;
    outcome.collectParseMs = double(clock.nsecsElapsed()) / 1e6;
    clock.restart();
    const QJsonObject analysis = analyzeSources(sources, QStringLiteral("qingshanke"), QString(), cancelled);
    outcome.analyseMs = double(clock.nsecsElapsed()) / 1e6;
    outcome.catchphrases = int(analysis.value("catchphrase_candidates").toArray().size());
    return outcome;
}

// Child mode: analyses `dir` (cancelled after `cancelAfterMs` when that is not negative) and
// prints "key=value" lines.
int runChild(const QString& dir, int cancelAfterMs)
{
    std::atomic_bool cancelled { false };
    orvanta::test::GuiHeartbeat heartbeat;
    QElapsedTimer total;
    QElapsedTimer sinceCancel;
    total.start();
    heartbeat.start();
    if (cancelAfterMs >= 0)
        QTimer::singleShot(cancelAfterMs, [&] {
            cancelled.store(true);
            sinceCancel.start();
        });
    QFutureWatcher<Outcome> watcher;
    QObject::connect(&watcher, &QFutureWatcher<Outcome>::finished, qApp, &QCoreApplication::quit);
    watcher.setFuture(QtConcurrent::run(runAnalysis, dir, &cancelled));
    qApp->exec();
    heartbeat.stop();
    const Outcome outcome = watcher.result();
    std::printf("mib=%.2f\n", double(outcome.bytes) / 1048576.0);
    std::printf("cues=%lld\n", static_cast<long long>(outcome.cues));
    std::printf("catchphrases=%d\n", outcome.catchphrases);
    std::printf("parse_ms=%.0f\n", outcome.collectParseMs);
    std::printf("analyse_ms=%.0f\n", outcome.analyseMs);
    std::printf("total_ms=%.0f\n", double(total.nsecsElapsed()) / 1e6);
    std::printf("stop_ms=%.0f\n", sinceCancel.isValid() ? double(sinceCancel.nsecsElapsed()) / 1e6 : -1.0);
    std::printf("heartbeat_ms=%lld\n", static_cast<long long>(heartbeat.worstDelayMs()));
    std::printf("peak_mb=%.0f\n", orvanta::bench::peakMemoryMb(0));
    return 0;
}

QHash<QString, double> runCase(const QString& dir, int cancelAfterMs = -1)
{
    QProcess child;
    child.start(
        QCoreApplication::applicationFilePath(), { QStringLiteral("--child"), dir, QString::number(cancelAfterMs) });
    child.waitForFinished(-1);
    QHash<QString, double> values;
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            values.insert(QString::fromUtf8(line.left(eq)), line.mid(eq + 1).toDouble());
    }
    if (child.exitCode() != 0 || values.isEmpty())
        qFatal("the child for %s failed", qPrintable(dir));
    return values;
}

bool report(const char* name, const QHash<QString, double>& v)
{
    const double seconds = v.value("total_ms") / 1000;
    const bool ok = seconds < kMaxSeconds && v.value("peak_mb") < kMaxPeakMb;
    std::printf("%-6s %6.2f MiB %8.0f cues  parse %6.0f ms  analyse %6.0f ms  total %6.2f s  peak %5.0f MB  "
                "heartbeat %4.0f ms  catchphrases %2.0f  %s\n",
        name, v.value("mib"), v.value("cues"), v.value("parse_ms"), v.value("analyse_ms"), seconds, v.value("peak_mb"),
        v.value("heartbeat_ms"), v.value("catchphrases"), ok ? "within 10 s and 1 GB" : "OVER THE LIMITS");
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args.at(1) == QLatin1String("--child"))
        return runChild(args.at(2), args.at(3).toInt());

    QTemporaryDir tmp;
    const QString fixed = tmp.path() + QStringLiteral("/fixed");
    const QString varied = tmp.path() + QStringLiteral("/varied");
    const QString line = tmp.path() + QStringLiteral("/line");
    for (const QString& dir : { fixed, varied, line })
        QDir().mkpath(dir);
    writeSrtCorpus(fixed, false);
    writeSrtCorpus(varied, true);
    writeLine(line);

    bool ok = report("fixed", runCase(fixed));
    ok = report("varied", runCase(varied)) && ok;
    ok = report("line", runCase(line)) && ok;
    const QHash<QString, double> cancel = runCase(varied, 1000);
    std::printf("cancel: the varied analysis stopped %.0f ms after its flag was set (total %.2f s)\n",
        cancel.value("stop_ms"), cancel.value("total_ms") / 1000);
    std::printf("verdict: %s\n", ok ? "every case within 10 s and 1 GB" : "a case is over the limits");
    return ok ? 0 : 1;
}
