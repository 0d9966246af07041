/*
 * Signs a small, a multi-chunk and an empty file with two freshly made keys, then feeds good,
 * edited, mismatched and missing input to the library's C function and to minisign::verifyFile,
 * which must both return the same result code. The keys, files and signatures are made once in
 * initTestCase and kept in members that the other tests only read. The library's exported symbols
 * and the message for each result are checked apart from that table.
 */
#include "support/MinisignFixture.h"
#include "update/Minisign.h"

#include "RtUpdateVerify.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

using orvanta::test::MinisignKey;
namespace minisign = orvanta::minisign;

namespace
{

// Writes any bytes, not only keys. A QVERIFY that fails here returns from this helper alone: the
// failure is recorded, but the caller goes on. The file is closed, and so flushed, when it goes
// out of scope.
void writeKeyFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Expects bare LF line ends: text that already has CR LF would come out with two CRs before each
// LF.
QString withCrLf(QString text)
{
    return text.replace(QLatin1String("\n"), QLatin1String("\r\n"));
}

} // namespace

class TestMinisign : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void exportsOnlyTheCheck();
    void verifiesFiles_data();
    void verifiesFiles();
    void refusesMissingOrInvalidArguments();
    void describesEveryResult();

private:
    QTemporaryDir m_dir;
    MinisignKey m_key;
    MinisignKey m_otherKey;
    // These three are paths; the five members below hold the text of signatures, not the names of
    // signature files.
    QString m_file, m_big, m_empty;
    QString m_signature, m_bigSignature, m_emptySignature, m_otherSignature, m_legacySignature;
};

void TestMinisign::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_key = MinisignKey::generate(m_dir.path(), QStringLiteral("key"));
    m_otherKey = MinisignKey::generate(m_dir.path(), QStringLiteral("other"));
    QVERIFY(m_key.isValid() && m_otherKey.isValid());

    m_file = m_dir.filePath(QStringLiteral("package.tar.gz"));
    writeKeyFile(m_file, "a small package");
    // Larger than three read chunks, so the hash runs across chunk borders.
    QByteArray big(3 * 262144 + 1000, Qt::Uninitialized);
    // 787432 bytes in all: three full chunks and a last one of 1000.
    for (char& c : big)
        c = char(QRandomGenerator::global()->bounded(256));
    m_big = m_dir.filePath(QStringLiteral("big.tar.gz"));
    writeKeyFile(m_big, big);
    m_empty = m_dir.filePath(QStringLiteral("empty"));
    writeKeyFile(m_empty, QByteArray());

    // The trusted comment is given here so that the table can later find "timestamp:1 " in the
    // signature and edit it.
    m_signature = m_key.sign(m_file, QStringLiteral("timestamp:1 file:package.tar.gz"));
    m_bigSignature = m_key.sign(m_big);
    m_emptySignature = m_key.sign(m_empty);
    // The same file as in m_signature, so that only the key differs.
    m_otherSignature = m_otherKey.sign(m_file);
    m_legacySignature = m_key.signLegacy(m_file);
    QVERIFY(!m_signature.isEmpty() && !m_bigSignature.isEmpty() && !m_emptySignature.isEmpty());
    QVERIFY(!m_otherSignature.isEmpty() && !m_legacySignature.isEmpty());
}

void TestMinisign::exportsOnlyTheCheck()
{
    QProcess nm;
    // -D lists the dynamic symbols and --defined-only drops the imported ones, which leaves what
    // the library offers to others.
    nm.start(QStringLiteral("nm"), {QStringLiteral("-D"), QStringLiteral("--defined-only"), QStringLiteral(ORVANTA_VERIFY_LIBRARY)});
    QVERIFY(nm.waitForFinished(60000));
    QCOMPARE(nm.exitCode(), 0);
    QStringList symbols;
    for (const QString& line : QString::fromLatin1(nm.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // A defined symbol prints as address, type and name, such as "0000000000001139 T
        // rt_update_verify_file", hence the three parts below.
        const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // Version nodes (type A) are the linker's, not symbols of ours.
        if (parts.size() == 3 && parts.at(1) != QLatin1String("A"))
            symbols << parts.at(2);
    }
    // Compared as a whole list: an additional export fails the test just as a missing one does.
    QCOMPARE(symbols, QStringList {QStringLiteral("rt_update_verify_file")});
}

void TestMinisign::verifiesFiles_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("signature");
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("code");

    const QString key = m_key.publicKeyText();
    QString editedComment = m_signature;
    editedComment.replace(QLatin1String("timestamp:1 "), QLatin1String("timestamp:2 "));
    // Had the text not been found, replace would have changed nothing and the row would test a
    // valid signature.
    QVERIFY(editedComment != m_signature);
    const QString flipped = m_dir.filePath(QStringLiteral("flipped"));
    QByteArray bytes;
    {
        QFile big(m_big);
        QVERIFY(big.open(QIODevice::ReadOnly));
        bytes = big.readAll();
    }
    // Index 524298 lies in the third chunk, so a check that hashed only the first chunks would
    // miss it. The XOR changes a single bit and keeps the length.
    bytes[2 * 262144 + 10] = char(bytes[2 * 262144 + 10] ^ 0x01);
    writeKeyFile(flipped, bytes);
    QStringList lines = m_signature.split(QLatin1Char('\n'));
    lines[1].replace(0, 4, QLatin1String("@@@@"));

    QTest::newRow("valid") << key << m_signature << m_file << 0;
    QTest::newRow("valid, CR LF key and signature") << withCrLf(key) << withCrLf(m_signature) << m_file << 0;
    QTest::newRow("valid, across read chunks") << key << m_bigSignature << m_big << 0;
    QTest::newRow("valid, empty file") << key << m_emptySignature << m_empty << 0;
    // Drops the first line, the comment, and keeps the rest: a bare key must work too.
    QTest::newRow("key line only") << key.section(QLatin1Char('\n'), 1) << m_signature << m_file << 0;
    // A signature by a foreign key gets its own code 4, apart from the 1 for one that does not
    // match the file.
    QTest::newRow("signed by another key") << key << m_otherSignature << m_file << 4;
    QTest::newRow("legacy mode") << key << m_legacySignature << m_file << 3;
    QTest::newRow("edited trusted comment") << key << editedComment << m_file << 1;
    QTest::newRow("one flipped byte in a later chunk") << key << m_bigSignature << flipped << 1;
    QTest::newRow("signature of another file") << key << m_signature << m_big << 1;
    QTest::newRow("missing file") << key << m_signature << m_dir.filePath(QStringLiteral("missing")) << 5;
    QTest::newRow("empty key") << QString() << m_signature << m_file << 2;
    QTest::newRow("key of a signature") << m_signature << m_signature << m_file << 2;
    QTest::newRow("empty signature") << key << QString() << m_file << 3;
    QTest::newRow("signature line not base64") << key << lines.join(QLatin1Char('\n')) << m_file << 3;
    QTest::newRow("signature cut short") << key << m_signature.section(QLatin1Char('\n'), 0, 2) << m_file << 3;
}

void TestMinisign::verifiesFiles()
{
    QFETCH(QString, key);
    QFETCH(QString, signature);
    QFETCH(QString, file);
    QFETCH(int, code);
    QCOMPARE(rt_update_verify_file(key.toUtf8().constData(), signature.toUtf8().constData(), file.toUtf8().constData()), code);
    QCOMPARE(int(minisign::verifyFile(key, signature, file)), code);
}

void TestMinisign::refusesMissingOrInvalidArguments()
{
    const QByteArray key = m_key.publicKeyText().toUtf8();
    const QByteArray signature = m_signature.toUtf8();
    const QByteArray file = m_file.toUtf8();
    QCOMPARE(rt_update_verify_file(key.constData(), signature.constData(), nullptr), 6);
    QCOMPARE(rt_update_verify_file(nullptr, signature.constData(), file.constData()), 6);
    QCOMPARE(rt_update_verify_file(key.constData(), nullptr, file.constData()), 6);
    // 0xC3 opens a two-byte sequence, but 0x28 is "(", not a continuation byte.
    QCOMPARE(rt_update_verify_file(key.constData(), signature.constData(), "bad \xC3\x28 utf-8"), 6);
    // These bytes would encode U+D800, a surrogate, which UTF-8 does not allow.
    QCOMPARE(rt_update_verify_file(key.constData(), signature.constData(), "surrogate \xED\xA0\x80"), 6);
    // A relative path is made absolute before the check.
    QVERIFY(QDir::setCurrent(m_dir.path()));
    QCOMPARE(minisign::verifyFile(m_key.publicKeyText(), m_signature, QStringLiteral("package.tar.gz")), minisign::Result::Ok);
}

void TestMinisign::describesEveryResult()
{
    QCOMPARE(minisign::describe(minisign::Result::Ok), QString());
    QCOMPARE(minisign::describe(minisign::Result::BadSignature), QStringLiteral("安装包签名校验失败，已拒绝安装"));
    QCOMPARE(minisign::describe(minisign::Result::BadPublicKey), QStringLiteral("内置的更新公钥无效，无法校验安装包"));
    QCOMPARE(minisign::describe(minisign::Result::BadSignatureText), QStringLiteral("更新清单里的安装包签名格式不对，已拒绝安装"));
    QCOMPARE(minisign::describe(minisign::Result::KeyIdMismatch), QStringLiteral("安装包签名不是官方密钥签的，已拒绝安装"));
    QCOMPARE(minisign::describe(minisign::Result::FileUnreadable), QStringLiteral("读取安装包失败，无法校验签名"));
    // 6 is the C function's code for bad arguments. It has no text, and neither has -1, so an
    // empty description alone does not mean that the check passed.
    QCOMPARE(minisign::describe(static_cast<minisign::Result>(6)), QString());
    QCOMPARE(minisign::describe(static_cast<minisign::Result>(-1)), QString());
}

QTEST_GUILESS_MAIN(TestMinisign)
#include "tst_Minisign.moc"
