/*
 * Checks that secrets are masked in text before it is shown or logged. One way finds them by the
 * words around them, such as a header, a query name or a key prefix; the other looks for given
 * secrets wherever they stand. Both leave the start of a longer secret and its length, as in
 * abcd***(10), so that a key can still be recognised, and both leave five-character values alone.
 */
#include "core/SensitiveText.h"

#include <QtTest>

using orvanta::services::asr::maskKnownSecrets;
using orvanta::services::asr::maskSecret;
using orvanta::services::asr::scrubSensitivePatterns;

class TestSensitiveText : public QObject
{
    Q_OBJECT
private slots:
    void masksEachPattern_data();
    void masksEachPattern();
    void scrubbingTwiceChangesNothing();
    void knownSecretsAreMaskedWherever();
};

void TestSensitiveText::masksEachPattern_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // The ten characters become the first four and the count, and the quotes around them stay.
    QTest::newRow("quoted token") << "token 'abcdefghij' sent"
                                  << "token 'abcd***(10)' sent";
    // The value ends at the &, so the next parameter is neither masked nor counted.
    QTest::newRow("AccessKeyId plain") << "AccessKeyId=LTAI5tAbCd12&x"
                                       << "AccessKeyId=LTAI***(12)&x";
    // The = may come percent-encoded, as in a URL carried inside another, and the name matches in
    // any case.
    QTest::newRow("AccessKeyId encoded") << "accesskeyid%3DLTAI5tAbCd12"
                                         << "accesskeyid%3DLTAI***(12)";
    // The expected text contains )" after the count, which would end a plain raw string early,
    // hence the delimiter j.
    QTest::newRow("json appkey") << R"({"appkey": "AK123456789"})"
                                 << R"j({"appkey": "AK12***(11)"})j";
    QTest::newRow("json token") << R"({"Token":"t0k3n-value-xyz"})"
                                << R"j({"Token":"t0k3***(15)"})j";
    QTest::newRow("nls header") << "X-NLS-Token: 0123456789abcdef"
                                << "X-NLS-Token: 0123***(16)";
    // The value is counted as it stands in the URL: SiGnAtUrE and %3D make 9 + 3 = 12.
    QTest::newRow("query appkey and Signature") << "https://h/p?appkey=APPKEY99&Signature=SiGnAtUrE%3D&x=1"
                                                << "https://h/p?appkey=APPK***(8)&Signature=SiGn***(12)&x=1";
    QTest::newRow("query token") << "wss://h/ws?token=abcdefgh"
                                 << "wss://h/ws?token=abcd***(8)";
    QTest::newRow("bearer 12") << "Authorization: Bearer abcdefghijkl"
                               << "Authorization: Bearer abcd***(12)";
    // Four of seven characters would give most of the secret away, so only the count is shown.
    QTest::newRow("bearer 7 shows nothing") << "Bearer abcdefg"
                                            << "Bearer ***(7)";
    QTest::newRow("bearer lower case") << "bearer abcdefghijkl"
                                       << "bearer abcd***(12)";
    // The sk- belongs to the key: it uses three of the four shown characters and is counted among
    // the 13.
    QTest::newRow("sk key keeps prefix") << "key sk-a1b2c3d4e5 used"
                                         << "key sk-a***(13) used";
    // Unlike the names of headers and parameters, this prefix matches in lower case only.
    QTest::newRow("upper SK not caught") << "key SK-a1b2c3d4e5"
                                         << "key SK-a1b2c3d4e5";
    QTest::newRow("oss key and security token") << "?OSSAccessKeyId=STS.abcdef&security-token=CAISxyz123"
                                                << "?OSSAccessKeyId=STS.***(10)&security-token=CAIS***(10)";
    // Five characters are too short for all three patterns, so ordinary short words after them
    // aren't masked.
    QTest::newRow("five characters left alone") << "Bearer abcde token 'abcde' ?token=abcde"
                                                << "Bearer abcde token 'abcde' ?token=abcde";
    // Text without a secret, Chinese included, must come back unchanged.
    QTest::newRow("no secret") << "网络错误 (无 HTTP 响应)"
                               << "网络错误 (无 HTTP 响应)";
}

void TestSensitiveText::masksEachPattern()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(scrubSensitivePatterns(text), expected);
}

void TestSensitiveText::scrubbingTwiceChangesNothing()
{
    // Text may pass through the scrubber more than once on its way out. A masked value must not
    // match again, or abcd***(12) would be masked anew and lose its true length.
    const QString text = QStringLiteral(
        R"(Bearer abcdefghijkl ?appkey=APPKEY99&Signature=xyzxyzxyz {"token":"tttttttttt"} sk-abcdefgh)");
    const QString once = scrubSensitivePatterns(text);
    // Makes sure something was masked, as a scrubber that did nothing would pass the next check.
    QVERIFY(once != text);
    QCOMPARE(scrubSensitivePatterns(once), once);
}

void TestSensitiveText::knownSecretsAreMaskedWherever()
{
    // Six characters show only their count and eight show their first four.
    QCOMPARE(maskSecret(QStringLiteral("abcdef")), QStringLiteral("***(6)"));
    QCOMPARE(maskSecret(QStringLiteral("abcdefgh")), QStringLiteral("abcd***(8)"));
    // A secret echoed in free text is caught by name, not by pattern; short ones stay.
    const QString text = QStringLiteral("InvalidAccessKeyId: LTAIsecretID99 not found for abcde; again LTAIsecretID99");
    // Both places of the 14-character secret are masked. The word InvalidAccessKeyId in front
    // stays, and abcde is left alone although it is on the list.
    QCOMPARE(maskKnownSecrets(text, { QStringLiteral("LTAIsecretID99"), QStringLiteral("abcde") }),
        QStringLiteral("InvalidAccessKeyId: LTAI***(14) not found for abcde; again LTAI***(14)"));
}

// These are plain string functions, so the test runs without an application object.
QTEST_APPLESS_MAIN(TestSensitiveText)
#include "tst_sensitivetext.moc"
