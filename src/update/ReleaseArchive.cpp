/*
 * Reads a gzip-compressed tar of a release and either only checks it or also writes it out. walk()
 * holds the rules common to both entry points: it goes through the archive once, has memberName()
 * judge each header, and hands folders and files to two callbacks, which skip the data in
 * checkReleaseArchive() and write it in extractReleaseArchive(). Required files and the version
 * are judged after the last member, so an extraction can be refused with its tree already written,
 * and clearing the target is left to the caller.
 */
#include "update/ReleaseArchive.h"

#include "core/PeerText.h"
#include "fs/SystemReason.h"

#include <QCoreApplication>
#include <QSet>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace orvanta
{

namespace
{

constexpr qint64 kMaxVersionFileBytes = 256;
// The programs find the signature-check library beside them: a folder without it cannot start.
const char* const kRequired[] = {"Orvanta", "orvanta-mcp", "liborvanta_update_verify.so", "licenses/THIRD-PARTY-NOTICES.txt"};

QString tr(const char* text)
{
    return QCoreApplication::translate("orvanta::UpdateService", text);
}

QString refusal(const QString& what)
{
    return tr("安装包内容不对（%1），已拒绝安装").arg(what);
}

// Blanks go first, so "v1.4.0" with a line end after it compares as "1.4.0"; at most one leading
// letter is removed.
QString bareVersion(QString version)
{
    version = version.trimmed();
    if (version.startsWith(QLatin1Char('v')) || version.startsWith(QLatin1Char('V')))
        version.remove(0, 1);
    return version;
}

using ArchivePtr = std::unique_ptr<archive, int (*)(archive*)>;

// Only the gzip filter and the tar format are enabled, so libarchive does not try its others. Null
// when opening fails.
ArchivePtr openArchive(const QString& path)
{
    ArchivePtr reader(archive_read_new(), archive_read_free);
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_filename(reader.get(), QFile::encodeName(path).constData(), 262144) != ARCHIVE_OK)
        return ArchivePtr(nullptr, archive_read_free);
    return reader;
}

// The member's name without a leading "./", or an error text naming what is wrong with it.
QString memberName(archive_entry* entry, QString* problem)
{
    // Null when the name cannot be converted to UTF-8; the bytes as stored are used then.
    const char* raw = archive_entry_pathname_utf8(entry);
    if (!raw)
        raw = archive_entry_pathname(entry);
    QString name = raw ? QString::fromUtf8(raw) : QString();
    const QString shown = boundedPeerText(name, 80);
    if (name.startsWith(QLatin1Char('/'))) {
        *problem = tr("%1：是绝对路径").arg(shown);
        return {};
    }
    while (name.startsWith(QLatin1String("./")))
        name.remove(0, 2);
    while (name.endsWith(QLatin1Char('/')))
        name.chop(1);
    // Whole components are compared: "a/../b" is refused, while "a..b" is an ordinary name.
    if (name.split(QLatin1Char('/')).contains(QLatin1String(".."))) {
        *problem = tr("%1：名称含有“..”").arg(shown);
        return {};
    }
    // A hard link is marked apart from the file type, so the type tests below would not catch it.
    if (archive_entry_hardlink(entry)) {
        *problem = tr("%1：是硬链接").arg(shown);
        return {};
    }
    const mode_t type = archive_entry_filetype(entry);
    if (type == AE_IFLNK) {
        *problem = tr("%1：是符号链接").arg(shown);
        return {};
    }
    if (type != AE_IFREG && type != AE_IFDIR) {
        *problem = tr("%1：不是普通文件或文件夹").arg(shown);
        return {};
    }
    // The archive's own root entry "./" ends up empty here; walk() passes over "." as a folder and
    // refuses it as a file.
    return name.isEmpty() ? QStringLiteral(".") : name;
}

// Walks the archive; `onFile` receives each regular file and reads its data (or skips it),
// `onFolder` each folder. Returns an empty text or the refusal.
template <typename OnFile, typename OnFolder>
QString walk(const QString& path, const QString& version, OnFile onFile, OnFolder onFolder)
{
    ArchivePtr reader = openArchive(path);
    if (!reader)
        return refusal(tr("无法读取压缩包"));
    QSet<QString> files;
    QString versionText;
    archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    // Ends at the first status other than OK, warnings included; whatever is not the end of the
    // archive counts as damage below.
    while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        QString problem;
        const QString name = memberName(entry, &problem);
        if (!problem.isEmpty())
            return refusal(problem);
        if (archive_entry_filetype(entry) == AE_IFDIR) {
            if (name != QLatin1String(".") && !onFolder(name, archive_entry_perm(entry)))
                return refusal(tr("%1：无法写入").arg(boundedPeerText(name, 80)));
            continue;
        }
        // tar itself lets a later member replace an earlier one of the same name; here a repeated
        // file is refused, while a repeated folder passes.
        if (name == QLatin1String(".") || files.contains(name))
            return refusal(tr("%1：名称重复").arg(boundedPeerText(name, 80)));
        files.insert(name);
        QByteArray content;
        // Only the top-level name counts: "docs/VERSION" is a file like the others.
        const bool isVersion = name == QLatin1String("VERSION");
        if (!onFile(reader.get(), name, archive_entry_perm(entry), isVersion ? &content : nullptr))
            return refusal(tr("%1：无法写入").arg(boundedPeerText(name, 80)));
        if (isVersion)
            versionText = QString::fromUtf8(content);
    }
    if (status != ARCHIVE_EOF)
        return refusal(tr("压缩包已损坏"));
    for (const char* required : kRequired) {
        if (!files.contains(QLatin1String(required)))
            return refusal(tr("缺少 %1").arg(QLatin1String(required)));
    }
    if (!files.contains(QStringLiteral("VERSION")))
        return refusal(tr("缺少 VERSION"));
    // Compared after the loop because VERSION may stand anywhere in the archive.
    if (bareVersion(versionText) != bareVersion(version))
        return refusal(tr("VERSION 为 %1，更新清单为 %2").arg(boundedPeerText(versionText.trimmed(), 40), boundedPeerText(version, 40)));
    return {};
}

// Reads the entry's data into `content` (capped) or skips it.
bool readOrSkip(archive* reader, QByteArray* content)
{
    if (!content)
        return archive_read_data_skip(reader) == ARCHIVE_OK;
    // One byte more than allowed: 256 bytes fit, while a longer file yields 257 and is refused
    // without reading the rest.
    char buffer[kMaxVersionFileBytes + 1];
    const la_ssize_t n = archive_read_data(reader, buffer, sizeof buffer);
    if (n < 0 || n > kMaxVersionFileBytes)
        return false;
    *content = QByteArray(buffer, int(n));
    return archive_read_data_skip(reader) == ARCHIVE_OK;
}

} // namespace

QString checkReleaseArchive(const QString& path, const QString& version)
{
    return walk(
        path, version,
        [](archive* reader, const QString&, mode_t, QByteArray* content) { return readOrSkip(reader, content); },
        [](const QString&, mode_t) { return true; });
}

bool extractReleaseArchive(const QString& path, const QString& target, const QString& version, QString* error)
{
    // O_NOFOLLOW refuses a target that is itself a link; from here on the folder is reached by
    // this descriptor, not by its path.
    const int root = ::open(QFile::encodeName(target).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (root < 0) {
        *error = fs::reasonForErrno(errno);
        return false;
    }
    // Names were checked (relative, no "..", no links in the archive), and every level is
    // created here, so opening relative to the target with O_NOFOLLOW stays inside it.
    const auto onFolder = [root](const QString& name, mode_t mode) {
        const QByteArray encoded = QFile::encodeName(name);
        // An existing entry is accepted because a folder may be listed after files inside it, for
        // which onFile has made it already; the fstatat then ensures that it is a folder.
        if (::mkdirat(root, encoded.constData(), 0700) != 0 && errno != EEXIST)
            return false;
        struct stat info;
        if (::fstatat(root, encoded.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode))
            return false;
        // The owner keeps full rights so that later members can be created inside: 0555 becomes
        // 0755, and so does 0777.
        return ::fchmodat(root, encoded.constData(), (mode & 0755) | 0700, 0) == 0;
    };
    const auto onFile = [root](archive* reader, const QString& name, mode_t mode, QByteArray* content) {
        // Folders a member needs but the archive does not list come first.
        const QStringList parts = name.split(QLatin1Char('/'));
        // For "a/b/c" this makes "a", then "a/b". Such a folder has mode 0700 unless the archive
        // lists it later and onFolder sets its mode.
        for (int i = 1; i < parts.size(); ++i) {
            const QByteArray folder = QFile::encodeName(parts.mid(0, i).join(QLatin1Char('/')));
            struct stat info;
            if (::mkdirat(root, folder.constData(), 0700) != 0 && errno != EEXIST)
                return false;
            if (::fstatat(root, folder.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode))
                return false;
        }
        const QByteArray encoded = QFile::encodeName(name);
        // O_EXCL turns an existing entry into an error instead of overwriting it; the file stays
        // 0600 until its data is complete.
        const int fd = ::openat(root, encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        bool ok = true;
        char buffer[65536];
        for (;;) {
            const la_ssize_t n = archive_read_data(reader, buffer, sizeof buffer);
            if (n < 0) {
                ok = false;
                break;
            }
            if (n == 0)
                break;
            if (content) {
                if (content->size() + n > kMaxVersionFileBytes) {
                    ok = false;
                    break;
                }
                content->append(buffer, int(n));
            }
            // write() may take less than asked, so the rest is offered again. The break leaves
            // only this inner loop, hence the test of ok after it.
            for (la_ssize_t done = 0; done < n;) {
                const ssize_t written = ::write(fd, buffer + done, size_t(n - done));
                if (written <= 0) {
                    ok = false;
                    break;
                }
                done += written;
            }
            if (!ok)
                break;
        }
        // Write bits for group and others and the set-id bits fall away: 0664 becomes 0644, 04755
        // becomes 0755.
        ok = ok && ::fchmod(fd, mode & 0755) == 0;
        // close() stands first so that it runs whatever ok holds; an error it reports fails the
        // member too.
        ok = ::close(fd) == 0 && ok;
        return ok;
    };
    const QString refused = walk(path, version, onFile, onFolder);
    ::close(root);
    if (!refused.isEmpty()) {
        *error = refused;
        return false;
    }
    return true;
}

} // namespace orvanta
