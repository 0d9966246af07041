// The cut review panel's states for page-shots: the decision list, the transcript, a recording
// without cuts, the panel as narrow as the smallest window leaves it, a selected row in both seam
// modes and the timeline at 200 %. The panel reads orvanta.db; the recordings it shows are seeded
// here once.
#include "PageShots.h"
#include "SeededData.h"

#include "core/Singleton.h"
#include "database/CutDecision.h"
#include "database/DatabaseManager.h"
#include "database/MigrationRunner.h"
#include "database/Recording.h"
#include "database/Subtitle.h"
#include "ui/cut/CutReviewPanel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QListWidget>
#include <QPushButton>

namespace orvanta::pageshots::cutreviewshots
{
namespace
{

using database::CutDecision;

const QString kPage = QStringLiteral("cutreview");
const QSize kPageSize(1240, 860);
constexpr qint64 kDurationMs = 150000;

struct Seeded {
    int withCuts = 0;
    int withoutCuts = 0;
};

QString wordsOf(qint64 startMs, const QStringList& words)
{
    QJsonArray array;
    qint64 at = startMs;
    for (int i = 0; i < words.size(); ++i) {
        QJsonArray word { at, at + 400, words[i] };
        if (i == words.size() - 1)
            word.append(QStringLiteral("。"));
        array.append(word);
        at += 400;
    }
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

QList<database::Subtitle::Item> lines()
{
    // Words of 400 ms each: some fall into the accepted cuts (struck through), some into the
    // rejected ones (suggestions).
    const QList<std::pair<qint64, QStringList>> said {
        { 6000, { "大家好", "，", "今天", "讲", "Git", "的", "三种", "安装", "方法" } },
        { 10000, { "先", "从", "官方", "安装包", "开始" } },
        { 12400, { "刚才", "说", "错", "了" } },
        { 14500, { "打开", "浏览器", "搜索", "git", "download" } },
        { 18000, { "下载", "完成", "以后", "双击", "运行" } },
        { 20200, { "一路", "点", "嗯", "下一步", "就", "可以", "了" } },
        { 26000, { "我们", "来", "看", "第二种", "方法" } },
        { 29600, { "我我", "们", "用", "包管理器", "apt", "install", "git" } },
        { 36000, { "这", "一步", "需要", "管理员", "权限" } },
        { 42400, { "这段", "不要", "了" } },
        { 48000, { "第三种", "是", "从", "源码", "编译" } },
        { 53000, { "先", "装好", "编译", "工具链" } },
        { 63000, { "然后", "下载", "源码", "包", "解压" } },
        { 70000, { "运行", "make", "和", "make", "install" } },
        { 80000, { "那个", "编译", "大概", "要", "几分钟" } },
        { 90000, { "最后", "用", "git", "--version", "检查" } },
        { 105000, { "好", "，", "三种", "方法", "都", "讲完", "了" } },
    };
    QList<database::Subtitle::Item> items;
    for (const auto& [start, words] : said)
        items.append({ start, start + 400LL * words.size(), words.join(QString()), wordsOf(start, words) });
    return items;
}

int storeRecording(const QString& dataDir, const QString& name)
{
    database::Recording recording;
    recording.filePath = dataDir + QStringLiteral("/recordings/") + name;
    recording.fileName = name;
    recording.durationMs = kDurationMs;
    recording.title = name;
    return recording.store() ? recording.id : 0;
}

// The database of the data folder (opened here unless another page's states opened one),
// with one recording that has a cut plan and one without.
const Seeded& seeded(const QString& dataDir)
{
    static Seeded s;
    if (s.withCuts > 0)
        return s;
    auto& manager = Singleton<database::DatabaseManager>::instance();
    if (!manager.isInitialized()
        && (!manager.initialize(dataDir + QStringLiteral("/orvanta.db"))
            || !database::MigrationRunner::run(manager.diskDatabase())))
        return s;
    s.withCuts = storeRecording(dataDir, QStringLiteral("Git 安装教程.mp4"));
    s.withoutCuts = storeRecording(dataDir, QStringLiteral("周会录屏.mp4"));
    database::Subtitle::replaceForRecording(s.withCuts, lines(), QStringLiteral("mock"));
    CutDecision::replaceForRecording(s.withCuts, seededCutPlan(kDurationMs));
    return s;
}

CutReviewPanel* panel(const QString& dataDir, bool withCuts = true)
{
    const Seeded& s = seeded(dataDir);
    auto* p = new CutReviewPanel();
    p->resize(kPageSize);
    const int id = withCuts ? s.withCuts : s.withoutCuts;
    p->setRecording(id, kDurationMs, dataDir + QStringLiteral("/recordings/Git 安装教程.mp4"));
    return p;
}

CutReviewPanel* selectedRow(const QString& dataDir, bool seamAfterCut)
{
    CutReviewPanel* p = panel(dataDir);
    p->findChild<QListWidget*>(QStringLiteral("cutEditorDecisionList"))->setCurrentRow(2);
    if (!seamAfterCut)
        p->findChild<QPushButton*>(QStringLiteral("cutEditorSeamOriginalModeButton"))->click();
    return p;
}

const bool registered = PageShots::add(kPage, QStringLiteral("list"), [](const QString& d) { return panel(d); })
    && PageShots::add(kPage, QStringLiteral("transcript"),
        [](const QString& d) {
            CutReviewPanel* p = panel(d);
            p->findChild<QPushButton*>(QStringLiteral("cutEditorViewTranscriptButton"))->click();
            return p;
        })
    && PageShots::add(kPage, QStringLiteral("empty"), [](const QString& d) { return panel(d, false); })
    // As wide as the detail page's cut tab leaves it at the window's smallest size.
    && PageShots::add(kPage, QStringLiteral("narrow"),
        [](const QString& d) {
            CutReviewPanel* p = panel(d);
            p->resize(344, 1000);
            return p;
        })
    && PageShots::add(kPage, QStringLiteral("seam-after"), [](const QString& d) { return selectedRow(d, true); })
    && PageShots::add(kPage, QStringLiteral("seam-original"), [](const QString& d) { return selectedRow(d, false); })
    && PageShots::add(
        kPage, QStringLiteral("zoom-200"), [](const QString& d) { return panel(d); },
        [](QWidget* built) {
            auto* zoomIn = built->findChild<QPushButton*>(QStringLiteral("cutEditorTimelineZoomInButton"));
            for (int i = 0; i < 4; ++i)
                zoomIn->click();
        });

} // namespace
} // namespace orvanta::pageshots::cutreviewshots
