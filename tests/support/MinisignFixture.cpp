/*
 * Wraps the minisign command line: a key pair is generated into files, and the object keeps only
 * their paths, which signing and reading then use. Signatures pass through a temporary file beside
 * the signed one and come back as text.
 */
#include "support/MinisignFixture.h"

#include <QFile>
#include <QProcess>

namespace orvanta::test
{

namespace
{

bool runMinisign(const QStringList& arguments)
{
    QProcess process;
    // With the null device as input, a prompt meets end of file instead of blocking until the
    // time-out.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QStringLiteral("minisign"), arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

MinisignKey MinisignKey::generate(const QString& dir, const QString& name)
{
    MinisignKey key;
    const QString publicPath = dir + QLatin1Char('/') + name + QStringLiteral(".pub");
    const QString secretPath = dir + QLatin1Char('/') + name + QStringLiteral(".sec");
    // minisign does not overwrite an existing secret key unless forced, so leftovers of the same
    // name must go first.
    QFile::remove(publicPath);
    QFile::remove(secretPath);
    // The paths are set only on success, which is what isValid() relies on.
    if (runMinisign({QStringLiteral("-G"), QStringLiteral("-W"), QStringLiteral("-p"), publicPath, QStringLiteral("-s"), secretPath})) {
        key.m_publicPath = publicPath;
        key.m_secretPath = secretPath;
    }
    return key;
}

QString MinisignKey::publicKeyText() const
{
    return readText(m_publicPath);
}

QString MinisignKey::publicKeyBase64() const
{
    return base64(publicKeyText());
}

QString MinisignKey::run(const QString& file, const QStringList& extra) const
{
    const QString signaturePath = file + QStringLiteral(".minisig");
    // Removing an old signature first keeps a stale one from being read as new. Any .minisig
    // already beside `file` is lost.
    QFile::remove(signaturePath);
    QStringList arguments {QStringLiteral("-S"), QStringLiteral("-s"), m_secretPath, QStringLiteral("-m"), file,
        QStringLiteral("-x"), signaturePath};
    arguments += extra;
    if (!runMinisign(arguments))
        return QString();
    const QString text = readText(signaturePath);
    QFile::remove(signaturePath);
    return text;
}

QString MinisignKey::sign(const QString& file, const QString& trustedComment) const
{
    return run(file, {QStringLiteral("-t"), trustedComment});
}

QString MinisignKey::signLegacy(const QString& file) const
{
    return run(file, {QStringLiteral("-l")});
}

} // namespace orvanta::test
