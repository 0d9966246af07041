#pragma once

// A recorded AI tutorial take in the shapes the MCP step tools publish, for the AI live view's
// test and benchmark: a tutorial of many voiced steps and the events of one two-minute take.
#include "ui/main/model/AiLiveModel.h"

#include <QJsonObject>
#include <QList>

namespace orvanta::test {

// One change of the live model: an MCP event, or (type empty) the main window's tick that sets
// the AI recording's elapsed time.
struct LiveChange {
    QString type;
    QJsonObject detail;
    qint64 elapsedMs = 0;
};

// Tutorial "t-bench" with `count` steps "s1".. "sN", each voiced (4 to 9 s) and titled.
inline LiveTutorial voicedTutorial(int count)
{
    LiveTutorial t;
    t.id = QStringLiteral("t-bench");
    t.title = QStringLiteral("从零装好开发环境");
    t.style = QStringLiteral("干练");
    for (int i = 1; i <= count; ++i) {
        LiveStep step;
        step.id = QStringLiteral("s%1").arg(i);
        step.title = QStringLiteral("第 %1 步：打开设置并检查选项").arg(i);
        step.narration = QStringLiteral("这里我们先打开设置，再把第 %1 个选项改成推荐值。").arg(i);
        step.voiceMs = 4000 + (i * 977) % 5000;
        step.status = QStringLiteral("voiced");
        t.steps.append(step);
    }
    return t;
}

// 120 changes: the start of step `stepId`'s take, one elapsed-time tick a second for 118 s, and
// the take's end.
inline QList<LiveChange> twoMinuteTake(const QString& tutorialId, const QString& stepId)
{
    const QJsonObject base { { QStringLiteral("tutorial_id"), tutorialId }, { QStringLiteral("step"), stepId },
        { QStringLiteral("take_id"), QStringLiteral("take-1") }, { QStringLiteral("client"), QStringLiteral("Codex") } };
    QList<LiveChange> changes;
    QJsonObject started = base;
    started.insert(QStringLiteral("first_frame_ms"), 180);
    changes.append({ QStringLiteral("step_record_started"), started, 0 });
    for (int second = 1; second <= 118; ++second)
        changes.append({ QString(), QJsonObject(), second * 1000LL });
    QJsonObject done = base;
    done.insert(QStringLiteral("video_ms"), 119400);
    done.insert(QStringLiteral("content_ms"), 119000);
    done.insert(QStringLiteral("status"), QStringLiteral("recorded"));
    changes.append({ QStringLiteral("step_record_done"), done, 0 });
    return changes;
}

inline void apply(AiLiveModel& model, const LiveChange& change)
{
    if (change.type.isEmpty())
        model.setCurrentElapsedMs(change.elapsedMs);
    else
        model.handleEvent(change.type, change.detail);
}

} // namespace orvanta::test
