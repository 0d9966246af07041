/*
 * Decides whether the program's folder may be replaced by its own updater and words the advice
 * when it may not. inspectProgramDir() reads the folder's facts from the disk, its caller has to
 * add the build's facts, and the two other functions judge the filled struct without touching the
 * disk.
 */
#include "update/SelfUpdatePolicy.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace orvanta
{

namespace
{

bool isUnderUsr(const QString& dir)
{
    // The slash matters: "/usr/local/x" counts, "/usrlocal" does not.
    return dir == QLatin1String("/usr") || dir.startsWith(QLatin1String("/usr/"));
}

} // namespace

bool selfUpdateEnabled(const SelfUpdateInputs& inputs)
{
    // Cleaned first, so "/opt/../usr/lib/x" is judged as "/usr/lib/x".
    const QString dir = QDir::cleanPath(inputs.programDir);
    return !inputs.developmentMode && inputs.hasManifestUrl && inputs.hasPublicKey && !dir.isEmpty()
        && QDir::isAbsolutePath(dir) && !isUnderUsr(dir) && inputs.ownedByUser && inputs.folderWritable && inputs.parentWritable;
}

QString manualUpdateHint(const SelfUpdateInputs& inputs)
{
    if (selfUpdateEnabled(inputs))
        return {};
    const auto text = [](const char* source) { return QCoreApplication::translate("orvanta::UpdateService", source); };
    const QString dir = QDir::toNativeSeparators(QDir::cleanPath(inputs.programDir));
    if (inputs.developmentMode)
        return text("开发版本不会自行更新：请用新版本的源码重新构建");
    if (!inputs.hasManifestUrl || !inputs.hasPublicKey)
        return text("这个版本没有内置更新地址，不会自行更新：请到官网下载新版本手动安装");
    if (isUnderUsr(QDir::cleanPath(inputs.programDir)))
        return text("Orvanta 装在系统目录 %1，不会自行更新：请用系统的软件包管理器更新").arg(dir);
    return text("Orvanta 所在的目录 %1 不属于当前用户或不可写，不会自行更新：请到官网下载新版本，解压后替换这个目录").arg(dir);
}

SelfUpdateInputs inspectProgramDir(const QString& programDir)
{
    SelfUpdateInputs inputs;
    inputs.programDir = QFileInfo(programDir).canonicalFilePath();
    // A folder that does not exist has no canonical path; its facts stay false, which rules the
    // update out.
    if (inputs.programDir.isEmpty())
        return inputs;
    const QByteArray path = QFile::encodeName(inputs.programDir);
    const QByteArray parent = QFile::encodeName(QFileInfo(inputs.programDir).absolutePath());
    struct stat info;
    inputs.ownedByUser = ::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
    inputs.folderWritable = ::access(path.constData(), W_OK | X_OK) == 0;
    // Needed as well, because the staging folder is created in the parent and the swap renames
    // entries there.
    inputs.parentWritable = ::access(parent.constData(), W_OK | X_OK) == 0;
    return inputs;
}

} // namespace orvanta
