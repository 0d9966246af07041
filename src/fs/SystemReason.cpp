/*
 * Maps an errno value to a short Chinese phrase through one switch, in which codes that read alike
 * share a phrase, such as EBUSY and ETXTBSY. The value comes in as an argument and errno itself is
 * not read, so a caller saves it before another call overwrites it.
 */
#include "fs/SystemReason.h"

#include <cerrno>
#include <cstring>

namespace orvanta::fs
{

QString reasonForErrno(int error)
{
    switch (error) {
    case ENOSPC:
        return QStringLiteral("磁盘已满");
    case EDQUOT:
        return QStringLiteral("磁盘配额已用完");
    case EACCES:
    case EPERM:
        return QStringLiteral("没有权限");
    case EISDIR:
        return QStringLiteral("这是一个文件夹");
    case ELOOP:
        return QStringLiteral("这是一个链接");
    case EROFS:
        return QStringLiteral("磁盘是只读的");
    case EIO:
        return QStringLiteral("磁盘读写出错");
    case ENOENT:
        return QStringLiteral("不存在");
    case ENOTDIR:
        return QStringLiteral("路径中有一段不是文件夹");
    case EEXIST:
        return QStringLiteral("已经存在");
    case ENOTEMPTY:
        return QStringLiteral("文件夹不是空的");
    case EBUSY:
    case ETXTBSY:
        return QStringLiteral("正被占用");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("打开的文件太多");
    case ENAMETOOLONG:
        return QStringLiteral("名字太长");
    case EXDEV:
        return QStringLiteral("不在同一个磁盘上");
    case ENOMEM:
        return QStringLiteral("内存不足");
    case EFBIG:
        return QStringLiteral("文件太大");
    case EAGAIN:
        return QStringLiteral("暂时无法完成");
    case EINTR:
        return QStringLiteral("被中断");
    case ENXIO:
    case ENODEV:
        return QStringLiteral("设备不存在或没有对端");
    case ETIMEDOUT:
        return QStringLiteral("超时");
    case EINVAL:
        return QStringLiteral("参数无效");
    // On Linux ENOTSUP has this same value, so a separate label for it would not compile.
    case EOPNOTSUPP:
        return QStringLiteral("这里不支持这个操作");
    default: {
        // Null for a number the C library doesn't know, in which case the bare number takes the
        // name's place. ECHILD, for instance, gives "ECHILD" followed by strerror's text in the
        // current locale.
        const char* name = ::strerrorname_np(error);
        return QStringLiteral("系统错误 %1（%2）")
            .arg(name ? QString::fromLatin1(name) : QString::number(error), QString::fromLocal8Bit(std::strerror(error)));
    }
    }
}

} // namespace orvanta::fs
