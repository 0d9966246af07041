#pragma once

#include "NobodyClient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <unistd.h>

namespace orvanta::test {

// While it lives, the whole process (every thread: glibc changes the ids of all of them) acts
// as the user nobody, so file permissions bind as they do for a user where the tests run as
// root; the test's files stay reachable where their folders let others in. Becomes root again
// when it goes. active() is false when the switch failed.
class ActingAsNobody
{
public:
    ActingAsNobody()
        : m_active(::getegid() == 0 && ::geteuid() == 0 && ::setegid(kNobody) == 0 && ::seteuid(kNobody) == 0)
    {
    }
    ~ActingAsNobody()
    {
        if (::seteuid(0) != 0 || ::setegid(0) != 0)
            ::_exit(70); // a test that went on as nobody would judge nothing it should
    }
    ActingAsNobody(const ActingAsNobody&) = delete;
    ActingAsNobody& operator=(const ActingAsNobody&) = delete;
    bool active() const { return m_active; }

private:
    bool m_active;
};

// Writes a file at `path` that nobody may read (mode 000), and lets others through `root` and
// every folder between it and the file (a temporary folder is made for its owner alone), so
// what others are refused is the file itself.
inline bool placeUnreadable(const QString& root, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write("x") != 1)
        return false;
    file.close();
    if (!QFile::setPermissions(path, QFileDevice::Permissions {}))
        return false;
    const QString top = QDir::cleanPath(root);
    for (QString folder = QFileInfo(path).absolutePath();; folder = QFileInfo(folder).absolutePath()) {
        if (!QFile::setPermissions(folder, QFile::permissions(folder) | QFileDevice::ExeOther))
            return false;
        if (folder == top || folder.size() <= top.size())
            return folder == top;
    }
}

} // namespace orvanta::test
