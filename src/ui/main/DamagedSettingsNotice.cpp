#include "ui/main/DamagedSettingsNotice.h"

#include "core/Singleton.h"
#include "fs/UserFiles.h"
#include "platform/session/ShellIntegration.h"

#include <QFileInfo>

#include <algorithm>
#include <utility>

namespace orvanta {

DamagedSettingsNotice::DamagedSettingsNotice(Toast toast, QObject* parent) : QObject(parent), toast(std::move(toast)) {}

void DamagedSettingsNotice::setFiles(const QList<SettingsFileDamage>& damaged)
{
    const auto same = [](const SettingsFileDamage& a, const SettingsFileDamage& b) {
        return a.path == b.path && a.reason == b.reason;
    };
    if (std::equal(damaged.cbegin(), damaged.cend(), files.cbegin(), files.cend(), same))
        return;
    files = damaged;
    tell();
}

void DamagedSettingsNotice::tell()
{
    // A damaged settings file is left as it is and nothing set in this run is kept: say so once,
    // in one notice for all of them (a second notice would replace the first).
    // Each file is told with what is wrong with it: a folder or an unreadable file is not damaged.
    QList<SettingsFileDamage> told;
    if (const ConfigManager& config = Singleton<ConfigManager>::instance(); config.isDamaged())
        told.append({ config.filePath(), config.damageReason() });
    told << files;
    if (told.isEmpty())
        return;
    const auto predicate = [this](const QString& reason) {
        if (reason == fs::folderReason())
            return tr("是文件夹，不是文件");
        if (reason == fs::unreadableReason())
            return tr("没有读权限");
        if (reason == fs::notRegularFileReason())
            return tr("不是普通文件");
        if (reason == fs::tooLargeReason())
            return tr("太大（超过 16 MB），不是设置文件");
        if (reason.startsWith(QStringLiteral("链接指向")) || reason == fs::absentReason())
            return tr("读不出来（%1）").arg(reason);
        return tr("已损坏");
    };
    // Files with the same fault share one phrase: "config.ini、Orvanta.conf 已损坏".
    QStringList phrases;
    QList<QStringList> names;
    for (const SettingsFileDamage& file : std::as_const(told)) {
        const QString phrase = predicate(file.reason);
        qsizetype at = phrases.indexOf(phrase);
        if (at < 0) {
            phrases << phrase;
            names.append(QStringList());
            at = phrases.size() - 1;
        }
        names[at] << QFileInfo(file.path).fileName();
    }
    QStringList parts;
    for (qsizetype i = 0; i < phrases.size(); ++i)
        parts << names.at(i).join(QStringLiteral("、")) + QLatin1Char(' ') + phrases.at(i);
    toast(tr("设置文件 %1，原文件保持不动；本次使用默认设置，改动不会保存").arg(parts.join(QStringLiteral("，"))),
          tr("在文件管理器中显示"), [path = told.first().path] { platform::revealInFileManager(path); });
}

} // namespace orvanta
