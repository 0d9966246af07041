#pragma once

#include "fs/UserFiles.h"

#include <QByteArray>
#include <QString>

#include <optional>

// File work behind TutorialStore::addAsset; internal to the tutorial library.
namespace orvanta::services::tutorial::assetfiles
{

// The stored name derived from an added file's name: < > : / \ | ? * " and control characters
// become "_", blanks at both ends and then leading dots are removed, "asset" when nothing is left.
QString sanitizeAssetName(const QString& fileName);
// base + "_" + n (+ "." + suffix), split at the last ".".
QString numberedName(const QString& name, int n);
// SHA-256 (lower-case hex) of the regular file at `path`, opened without following a link;
// no value when it is not such a file or cannot be read.
std::optional<QByteArray> sha256OfFile(const QString& path);

// The file being added, opened once without following a link (a regular file only, without
// waiting on a FIFO). Its digest and every copy are
// taken from this one open file, and the size cap is enforced on what is actually read.
class AssetSource
{
public:
    // PseudoFile: on a file system whose files are made up when read (proc, sysfs and the like).
    enum class Open { Ok, Missing, Link, NotRegular, Unreadable, PseudoFile };

    AssetSource() = default;
    AssetSource(const AssetSource&) = delete;
    AssetSource& operator=(const AssetSource&) = delete;

    Open open(const QString& path);
    // Why the last open was NotRegular or Unreadable, in Chinese ("这是一个文件夹", "没有读权限"…).
    QString reason() const { return m_reason; }
    // Size of the open file when it was opened.
    qint64 size() const { return m_file.claimedSize(); }
    // Reads the whole file. False when it cannot be read, when more than `cap` bytes came
    // (`*tooLarge`) or more than its size at the open (grewWhileRead). On success the digest and
    // the byte count.
    bool hash(qint64 cap, QByteArray* hexDigest, qint64* bytes, bool* tooLarge) const;
    // Whether the last read returned more bytes than the file's size at the open: the content
    // is not what the file system says it holds (a made-up file, or one still being written).
    bool grewWhileRead() const { return m_grew; }
    // Writes the content to a new file at `dest` (nothing may be there; a link there is not
    // followed) and syncs it. Fails, removing what it wrote, when reading or writing fails,
    // more than `cap` bytes come, or the content no longer has `expectedHex` as its digest.
    bool copyTo(const QString& dest, qint64 cap, const QByteArray& expectedHex) const;

private:
    fs::UserFile m_file;
    QString m_reason;
    mutable bool m_grew = false;
};

} // namespace orvanta::services::tutorial::assetfiles
