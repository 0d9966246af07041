#include "update/SelfUpdatePolicy.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace orvanta
{

bool selfUpdateEnabled(const SelfUpdateInputs& inputs)
{
    const QString dir = QDir::cleanPath(inputs.programDir);
    const bool underUsr = dir == QLatin1String("/usr") || dir.startsWith(QLatin1String("/usr/"));
    return !inputs.developmentMode && inputs.hasManifestUrl && inputs.hasPublicKey && !dir.isEmpty()
        && QDir::isAbsolutePath(dir) && !underUsr && inputs.ownedByUser && inputs.folderWritable && inputs.parentWritable;
}

SelfUpdateInputs inspectProgramDir(const QString& programDir)
{
    SelfUpdateInputs inputs;
    inputs.programDir = QFileInfo(programDir).canonicalFilePath();
    if (inputs.programDir.isEmpty())
        return inputs;
    const QByteArray path = QFile::encodeName(inputs.programDir);
    const QByteArray parent = QFile::encodeName(QFileInfo(inputs.programDir).absolutePath());
    struct stat info;
    inputs.ownedByUser = ::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
    inputs.folderWritable = ::access(path.constData(), W_OK | X_OK) == 0;
    inputs.parentWritable = ::access(parent.constData(), W_OK | X_OK) == 0;
    return inputs;
}

} // namespace orvanta
