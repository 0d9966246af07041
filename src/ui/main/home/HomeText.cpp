/*
 * Turns plain values into the texts the home page shows: a clock, a written size and the contents
 * of the AI row. The functions keep no state and touch no widget, so each result follows from the
 * arguments and the translation in use. aiRowFor picks one case from its inputs and passes client
 * names through a helper that shortens them and replaces an empty one.
 */
#include "ui/main/home/HomeTypes.h"

#include "core/PeerText.h"

#include <QCoreApplication>

#include <algorithm>

namespace orvanta::home {

namespace {
    QString tr(const char* text)
    {
        return QCoreApplication::translate("Home", text);
    }
    // A client's name as the row shows it: made plain, cut to `maxUnits` and set apart. The lead
    // gets it whole (its label elides it, the tooltip then holding it), the detail cut short.
    QString rowClientName(const QString& name, int maxUnits)
    {
        const QString shown = shownPeerName(name, maxUnits);
        return shown.isEmpty() ? tr("AI 客户端") : shown;
    }
    QString twoDigits(qint64 value)
    {
        return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
    }
} // namespace

// Whole seconds are cut, not rounded, and hours appear once there is one: 3599999 ms gives "59:59"
// and 3600000 ms gives "1:00:00". Zero and negative values give "00:00".
QString clockText(qint64 ms)
{
    if (ms < 1)
        return QStringLiteral("00:00");
    const qint64 seconds = ms / 1000;
    if (ms >= 3600000)
        return QStringLiteral("%1:%2:%3").arg(ms / 3600000).arg(twoDigits(seconds / 60 % 60), twoDigits(seconds % 60));
    return QStringLiteral("%1:%2").arg(twoDigits(seconds / 60), twoDigits(seconds % 60));
}

// A negative size counts as zero.
QString writtenText(qint64 bytes)
{
    return QStringLiteral("%1 MB").arg(QString::number(double(std::max<qint64>(bytes, 0)) / 1048576.0, 'f', 1));
}

// The order of the tests is the order of precedence: an emergency stop hides the rest, then come
// the AI scene, a waiting client, no client, and last the plain list.
AiRow aiRowFor(const AiRowInputs& in)
{
    AiRow row;
    row.connected = !in.clients.isEmpty();
    if (in.emergencyLatched) {
        row.title = tr("已急停");
        row.detail = tr("AI 录制需你确认后继续");
        row.actionText = tr("继续");
        row.action = AiRow::ResumeEmergency;
        row.alert = true;
    } else if (in.aiSceneAway) {
        row.title = rowClientName(in.aiClientName, kPeerNameWholeMax);
        // Step numbers start at 1; if either is lower, a general text is shown.
        row.detail = in.currentStep >= 1 && in.totalSteps >= 1
            ? tr("正在录制教程 · 第 %1 / %2 步").arg(in.currentStep).arg(in.totalSteps)
            : tr("正在执行任务");
        row.actionText = tr("回到 AI 现场");
        row.action = AiRow::BackToLive;
        row.connected = true;
    } else if (!in.busyClientName.isEmpty()) {
        row.title = rowClientName(in.busyClientName, kPeerNameWholeMax);
        row.detail = tr("等你录完 · 停止后它会再试");
        row.actionText = tr("复制示例指令");
        row.action = AiRow::ShowPrompts;
    } else if (in.clients.isEmpty()) {
        row.title = tr("还没有 AI 客户端连接");
        row.actionText = tr("接入 AI 客户端");
        row.action = AiRow::ConnectClient;
        row.connected = false;
    } else {
        row.title = rowClientName(in.clients.first(), kPeerNameWholeMax);
        // The first client is the title, so the rest are counted without it: three clients read
        // "另有 2 个在线".
        if (in.clients.size() == 1)
            row.detail = tr("已连接");
        else if (in.clients.size() == 2)
            row.detail = tr("已连接 · %1 也在线").arg(rowClientName(in.clients.at(1), kPeerNameShownMax));
        else
            row.detail = tr("已连接 · 另有 %1 个在线").arg(in.clients.size() - 1);
        row.actionText = tr("复制示例指令");
        row.action = AiRow::ShowPrompts;
        row.connected = true;
    }
    return row;
}

} // namespace orvanta::home
