/*
 * Makes release archives to order and turns folder trees into comparable lists.
 * makeReleaseArchive() writes a numbered tree, leaves out or adds what the shape asks for and
 * packs it with tar; `ok` runs through all the steps, so the first failure skips the later ones
 * and `path` stays empty. treeListing() describes each entry in one line, so a change in name,
 * mode or contents shows up as a different list.
 */
#include "support/ReleaseFixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>

#include <sys/stat.h>

namespace orvanta::test
{

namespace
{

// Makes missing parent folders and counts a short write as a failure. The mode is set with chmod
// afterwards, so neither the umask nor the mode of an existing file affects it.
bool writeFile(const QString& path, const QByteArray& bytes, mode_t mode = 0644)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

ReleaseArchive makeReleaseArchive(const QString& dir, const QString& shape, const QString& version, const QByteArray& program)
{
    // Counts calls across the whole process, not for each `dir`: the third call makes tree3 and
    // release3.tar.gz wherever it writes.
    static int count = 0;
    ++count;
    ReleaseArchive out;
    out.tree = dir + QStringLiteral("/tree%1").arg(count);
    bool ok = writeFile(out.tree + QStringLiteral("/Orvanta"), program, 0755);
    if (shape != QLatin1String("noSidecar"))
        ok = ok && writeFile(out.tree + QStringLiteral("/orvanta-mcp"), "sidecar", 0755);
    if (shape != QLatin1String("noLibrary"))
        ok = ok && writeFile(out.tree + QStringLiteral("/liborvanta_update_verify.so"), "verifier", 0755);
    ok = ok && writeFile(out.tree + QStringLiteral("/licenses/THIRD-PARTY-NOTICES.txt"), "notices");
    ok = ok && writeFile(out.tree + QStringLiteral("/lib/libx.so"), "library");
    const QByteArray versionText = shape == QLatin1String("otherVersion") ? QByteArray("9.9.8") : version.toUtf8();
    ok = ok && writeFile(out.tree + QStringLiteral("/VERSION"), versionText + '\n');
    // mkpath() leaves folder modes to the umask and tar records them, so they are set explicitly.
    for (const QString& folder : {out.tree, out.tree + QStringLiteral("/licenses"), out.tree + QStringLiteral("/lib")})
        ok = ok && ::chmod(QFile::encodeName(folder).constData(), 0755) == 0;
    QStringList members {QStringLiteral(".")};
    if (shape == QLatin1String("symlink"))
        ok = ok && writeFile(dir + QStringLiteral("/linked"), "the test's own file")
            && QFile::link(dir + QStringLiteral("/linked"), out.tree + QStringLiteral("/lib/link"));
    if (shape == QLatin1String("fifo"))
        ok = ok && ::mkfifo(QFile::encodeName(out.tree + QStringLiteral("/lib/pipe")).constData(), 0600) == 0;
    // tar resolves the member from the tree it changes into, so "../outside" is the file `outside`
    // directly in `dir`.
    if (shape == QLatin1String("dotdot")) {
        ok = ok && writeFile(dir + QStringLiteral("/outside"), "outside");
        members << QStringLiteral("../outside");
    }
    if (shape == QLatin1String("absolute")) {
        ok = ok && writeFile(dir + QStringLiteral("/absolute"), "absolute");
        members << dir + QStringLiteral("/absolute");
    }
    if (!ok)
        return out;
    const QString archive = dir + QStringLiteral("/release%1.tar.gz").arg(count);
    QProcess tar;
    // -P keeps member names as given; without it tar strips a leading "/" or "../" and the
    // "absolute" and "dotdot" archives would lose their fault. The "." packs the folder's contents
    // without the name of the tree.
    tar.start(QStringLiteral("tar"), QStringList {QStringLiteral("-P"), QStringLiteral("-czf"), archive, QStringLiteral("-C"), out.tree} + members);
    if (tar.waitForFinished(60000) && tar.exitStatus() == QProcess::NormalExit && tar.exitCode() == 0)
        out.path = archive;
    return out;
}

QStringList treeListing(const QString& root)
{
    QStringList out;
    // The System filter brings in fifos and dangling links, which would otherwise be left out.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat info {};
        ::lstat(QFile::encodeName(path).constData(), &info);
        // Only regular files are opened: reading a fifo would block, and lstat() reports a link as
        // itself, so its target is not read.
        const QByteArray contents = S_ISREG(info.st_mode) ? readFile(path) : QByteArray();
        // The mode is octal and includes the file type: lib/libx.so with the content "library"
        // gives "lib/libx.so 100644 6c696272617279", and a 0755 folder shows 40755 with no
        // contents.
        out << QStringLiteral("%1 %2 %3").arg(QDir(root).relativeFilePath(path)).arg(info.st_mode, 0, 8).arg(QString::fromLatin1(contents.toHex()));
    }
    // Directory iteration has no fixed order, so equal trees need the sort to give equal lists.
    out.sort();
    return out;
}

} // namespace orvanta::test
