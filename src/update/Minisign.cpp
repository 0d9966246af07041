/*
 * Wraps rt_update_verify_file for Qt callers: verifyFile passes the key, signature and path as
 * UTF-8 and turns the returned code into a Result, which describe translates into a message.
 */
#include "update/Minisign.h"

#include "RtUpdateVerify.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace orvanta::minisign
{

Result verifyFile(const QString& publicKeyText, const QString& signatureText, const QString& path)
{
    const QByteArray key = publicKeyText.toUtf8();
    const QByteArray signature = signatureText.toUtf8();
    // The three byte arrays are named locals so that the pointers passed below stay valid during
    // the call. A relative path is resolved against the current directory.
    const QByteArray file = QFileInfo(path).absoluteFilePath().toUtf8();
    // QByteArray::constData() of an empty array is "", never null.
    const int code = rt_update_verify_file(key.constData(), signature.constData(), file.constData());
    // Keeps the cast below within the named values: -1 or 6 ends here, while 5 passes through as
    // FileUnreadable.
    if (code < 0 || code > 5)
        return Result::BadSignatureText;
    return static_cast<Result>(code);
}

QString describe(Result result)
{
    switch (result) {
    case Result::BadSignature:
        return QCoreApplication::translate("orvanta::minisign", "安装包签名校验失败，已拒绝安装");
    case Result::BadPublicKey:
        return QCoreApplication::translate("orvanta::minisign", "内置的更新公钥无效，无法校验安装包");
    case Result::BadSignatureText:
        return QCoreApplication::translate("orvanta::minisign", "更新清单里的安装包签名格式不对，已拒绝安装");
    case Result::KeyIdMismatch:
        return QCoreApplication::translate("orvanta::minisign", "安装包签名不是官方密钥签的，已拒绝安装");
    case Result::FileUnreadable:
        return QCoreApplication::translate("orvanta::minisign", "读取安装包失败，无法校验签名");
    case Result::Ok:
        break;
    }
    return QString();
}

} // namespace orvanta::minisign
