// The style analysis at its cap: 200 generated SRT files of Chinese narration, about 20 MiB in
// all, collected, read, parsed and analysed on the thread pool as the style tool does it,
// while a 10 ms heartbeat timer runs on the main thread. Then a plain pass that reads and
// UTF-8-decodes the same files and counts code points. Prints MiB, cues, the collect-and-parse
// and analyse times and the longest heartbeat delay; last line "ratio: X" = plain pass time /
// our total.

#include "style/StyleAnalysis.h"
#include "style/SubtitleSources.h"
#include "support/GuiHeartbeat.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFutureWatcher>
#include <QTemporaryDir>
#include <QtConcurrent>

#include <cstdio>

namespace
{

using namespace orvanta::services::style;

constexpr int kFiles = 200;
constexpr qint64 kBytesPerFile = 20 * 1048576 / kFiles - 4096;

const QStringList& phrases()
{
    static const QStringList list { QStringLiteral("大家好，欢迎回到今天的课程。"),
        QStringLiteral("接下来我们看一下这个按钮怎么用！"), QStringLiteral("其实吧，这一步很多人会做错"),
        QStringLiteral("先打开设置，再点右上角的菜单"), QStringLiteral("注意这里的参数要填对；"),
        QStringLiteral("好，我们下期再见！"), QStringLiteral("这个功能在 2.3 版本以后才有"),
        QStringLiteral("你可以把它理解成一个开关？") };
    return list;
}

QString clock(qint64 ms)
{
    return QStringLiteral("%1:%2:%3,%4")
        .arg(ms / 3600000, 2, 10, QLatin1Char('0'))
        .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

void writeSrt(const QString& path, int seed)
{
    QByteArray out;
    qint64 t = 1500 + seed * 7;
    for (int i = 1; out.size() < kBytesPerFile; ++i) {
        const QString text
            = phrases().at((i * 7 + seed) % phrases().size()) + phrases().at((i + seed) % phrases().size());
        const qint64 end = t + 1200 + (i * 37 + seed) % 2400;
        out += QStringLiteral("%1\n%2 --> %3\n%4\n\n").arg(i).arg(clock(t), clock(end), text).toUtf8();
        t = end + ((i % 11) == 0 ? 2600 : 150 + (i * 13) % 700);
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size())
        qFatal("cannot write %s", qPrintable(path));
}

struct Outcome {
    double collectParseMs = 0;
    double analyseMs = 0;
    qint64 cues = 0;
    qint64 bytes = 0;
    int analysisKeys = 0;
};

Outcome runAnalysis(const QString& dir)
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
    const QJsonObject analysis = analyzeSources(sources, QStringLiteral("qingshanke"), QString());
    outcome.analyseMs = double(clock.nsecsElapsed()) / 1e6;
    outcome.analysisKeys = int(analysis.size());
    return outcome;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    const QString dir = tmp.path() + QStringLiteral("/subs");
    QDir().mkpath(dir);
    for (int i = 0; i < kFiles; ++i)
        writeSrt(QStringLiteral("%1/episode-%2.srt").arg(dir).arg(i, 3, 10, QLatin1Char('0')), i);

    // Our path: the analysis on the thread pool, a 10 ms heartbeat on this thread.
    orvanta::test::GuiHeartbeat heartbeat;
    QElapsedTimer total;
    total.start();
    heartbeat.start();
    QFutureWatcher<Outcome> watcher;
    QObject::connect(&watcher, &QFutureWatcher<Outcome>::finished, &app, &QCoreApplication::quit);
    watcher.setFuture(QtConcurrent::run(runAnalysis, dir));
    app.exec();
    heartbeat.stop();
    const double ourMs = double(total.nsecsElapsed()) / 1e6;
    const Outcome outcome = watcher.result();

    // The plain pass: read, decode as UTF-8, count code points.
    QElapsedTimer plain;
    plain.start();
    qint64 codePoints = 0;
    for (const QString& name : QDir(dir).entryList({ QStringLiteral("*.srt") }, QDir::Files, QDir::Name)) {
        QFile file(dir + QLatin1Char('/') + name);
        if (file.open(QIODevice::ReadOnly))
            codePoints += QString::fromUtf8(file.readAll()).toUcs4().size();
    }
    const double plainMs = double(plain.nsecsElapsed()) / 1e6;

    std::printf("files: %d\n", kFiles);
    std::printf("MiB: %.2f\n", double(outcome.bytes) / 1048576.0);
    std::printf("cues: %lld\n", static_cast<long long>(outcome.cues));
    std::printf("analysis keys: %d\n", outcome.analysisKeys);
    std::printf("collect and parse: %.0f ms\n", outcome.collectParseMs);
    std::printf("analyse: %.0f ms\n", outcome.analyseMs);
    std::printf("total (thread pool, queued back): %.0f ms\n", ourMs);
    std::printf("longest heartbeat delay: %lld ms\n", static_cast<long long>(heartbeat.worstDelayMs()));
    std::printf("plain pass: %.0f ms (%lld code points)\n", plainMs, static_cast<long long>(codePoints));
    std::printf("ratio: %.3f\n", plainMs / ourMs);
    return 0;
}
