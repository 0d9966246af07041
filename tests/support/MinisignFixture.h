#pragma once

#include <QString>

namespace orvanta::test
{

// Key pairs and signatures made at test time with Debian's minisign program (keys without a
// password, -W). Each call runs the program once; failures give empty texts.
class MinisignKey
{
public:
    // Generates a key pair as <dir>/<name>.pub and <dir>/<name>.sec.
    static MinisignKey generate(const QString& dir, const QString& name);

    bool isValid() const { return !m_publicPath.isEmpty(); }
    QString publicKeyPath() const { return m_publicPath; }
    QString publicKeyText() const; // the public-key file's text
    QString publicKeyBase64() const; // base64 of that text, as the update Config carries it

    // The signature file's text for `file`: prehashed with `trustedComment`, or the legacy mode.
    QString sign(const QString& file, const QString& trustedComment = QStringLiteral("orvanta test")) const;
    QString signLegacy(const QString& file) const;

    static QString base64(const QString& text) { return QString::fromLatin1(text.toUtf8().toBase64()); }

private:
    QString run(const QString& file, const QStringList& extra) const;

    QString m_publicPath;
    QString m_secretPath;
};

} // namespace orvanta::test
