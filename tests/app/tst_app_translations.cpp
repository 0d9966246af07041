/*
 * Checks how a catalogue with Qt's own texts is found and installed for a locale: the list of
 * folders, the choice of file, the skip for English and the sentence that describes the outcome.
 * initTestCase sets up a temporary root and finds Qt's translations folder; fixtureDir then copies
 * the real Simplified Chinese catalogue under chosen names, so a case decides what each folder
 * offers. Installed translators are children of qApp, which the cases share, so cleanup has to
 * remove them before the next case runs.
 */
#include "core/QtTranslations.h"
#include "support/TestEnv.h"

#include <QLibraryInfo>
#include <QTranslator>
#include <QtTest>

using namespace orvanta;

class TestQtTranslations : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void searchDirs_data();
    void searchDirs();
    void chineseLocalesTryCatalogues_data();
    void chineseLocalesTryCatalogues();
    void englishIsSkipped();
    void qtbaseWinsOverQt();
    void fallsBackToQtFolder();
    void nothingFound();
    void programTextsAreChineseOnAnEnglishSystem();

private:
    QString fixtureDir(const QString& name, const QStringList& catalogues) const;
    std::unique_ptr<test::TestEnv> m_env;
    // Qt's own translations folder, set once in initTestCase. It is both the source of the copies
    // and the real folder that some cases search last.
    QString m_qtDir;
};

void TestQtTranslations::initTestCase()
{
    m_env = std::make_unique<test::TestEnv>();
    QVERIFY(m_env->isValid());
    m_qtDir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // fixtureDir does not check its copies, so without this file the cases would fail later with a
    // less obvious message.
    QVERIFY2(QFileInfo::exists(m_qtDir + QStringLiteral("/qtbase_zh_CN.qm")), "qt6-translations-l10n is needed");
}

void TestQtTranslations::cleanup()
{
    // Each test starts without an installed catalogue.
    for (QTranslator* t : qApp->findChildren<QTranslator*>()) {
        // findChildren returned a list of its own, so deleting the children inside the loop does
        // not disturb the iteration.
        QCoreApplication::removeTranslator(t);
        delete t;
    }
}

// A folder holding copies of Qt's Simplified Chinese catalogue under the given file names.
QString TestQtTranslations::fixtureDir(const QString& name, const QStringList& catalogues) const
{
    const QString dir = m_env->root() + QLatin1Char('/') + name;
    QDir().mkpath(dir);
    // QFile::copy does not overwrite. The three rows that share the folder "generic" therefore
    // reuse the copy made by the first row.
    for (const QString& file : catalogues)
        QFile::copy(m_qtDir + QStringLiteral("/qtbase_zh_CN.qm"), dir + QLatin1Char('/') + file);
    return dir;
}

void TestQtTranslations::searchDirs_data()
{
    QTest::addColumn<QString>("appDir");
    QTest::addColumn<QString>("qtDir");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("both") << "/opt/orvanta" << "/usr/share/qt6/translations"
                          << QStringList {"/opt/orvanta/translations", "/usr/share/qt6/translations"};
    // "/opt/orvanta/bin/../" is reduced to "/opt/orvanta" before "/translations" is added; the
    // doubled and the trailing slash of the Qt folder go too.
    QTest::newRow("cleaned") << "/opt/orvanta/bin/../" << "/usr/share/qt6//translations/"
                             << QStringList {"/opt/orvanta/translations", "/usr/share/qt6/translations"};
    // "/usr/share/qt6" plus "/translations" equals the Qt folder, so the folder must be listed
    // once, not twice.
    QTest::newRow("qt folder is the one beside the program")
        << "/usr/share/qt6" << "/usr/share/qt6/translations" << QStringList {"/usr/share/qt6/translations"};
    // An empty program folder must add no entry; joining it blindly would give "/translations" at
    // the file system's root.
    QTest::newRow("no program folder") << QString() << "/usr/share/qt6/translations"
                                       << QStringList {"/usr/share/qt6/translations"};
    QTest::newRow("no qt folder") << "/opt/orvanta" << QString() << QStringList {"/opt/orvanta/translations"};
}

void TestQtTranslations::searchDirs()
{
    QFETCH(QString, appDir);
    QFETCH(QString, qtDir);
    QFETCH(QStringList, expected);
    QCOMPARE(qtTranslationSearchDirs(appDir, qtDir), expected);
}

void TestQtTranslations::chineseLocalesTryCatalogues_data()
{
    QTest::addColumn<QString>("locale");
    QTest::newRow("mainland") << "zh_CN";
    QTest::newRow("taiwan") << "zh_TW";
    QTest::newRow("hong kong") << "zh_HK";
}

void TestQtTranslations::chineseLocalesTryCatalogues()
{
    QFETCH(QString, locale);
    // "qtbase_zh" serves every Chinese locale through Qt's language fallback.
    const QString dir = fixtureDir(QStringLiteral("generic"), {QStringLiteral("qtbase_zh.qm")});
    const QtTranslationResult result = installQtTranslations(qApp, QLocale(locale), {dir});
    QVERIFY(!result.skipped);
    QCOMPARE(result.searchedDirs, QStringList {dir});
    QVERIFY(result.translator);
    // cleanup finds translators as children of qApp, so this parent is also what keeps the cases
    // apart.
    QCOMPARE(result.translator->parent(), qApp);
    QCOMPARE(result.filePath, dir + QStringLiteral("/qtbase_zh.qm"));
    QCOMPARE(describeQtTranslationResult(result, QLocale(locale)),
             QStringLiteral("Qt translations · loaded · ") + result.filePath);
}

void TestQtTranslations::englishIsSkipped()
{
    const QString dir = fixtureDir(QStringLiteral("english"), {QStringLiteral("qtbase_zh.qm")});
    const QLocale locale(QLocale::English, QLocale::UnitedStates);
    const QtTranslationResult result = installQtTranslations(qApp, locale, {dir});
    QVERIFY(result.skipped);
    QVERIFY(!result.translator);
    // The folder holds a catalogue that would load, yet no folder is reported as searched: the
    // locale alone decides the skip.
    QVERIFY(result.searchedDirs.isEmpty());
    QVERIFY(qApp->findChildren<QTranslator*>().isEmpty());
    QCOMPARE(describeQtTranslationResult(result, locale),
             QStringLiteral("Qt translations · skipped · locale=en_US 非中文，保持英文"));
}

void TestQtTranslations::qtbaseWinsOverQt()
{
    const QString dir
        = fixtureDir(QStringLiteral("both"), {QStringLiteral("qtbase_zh_CN.qm"), QStringLiteral("qt_zh_CN.qm")});
    // The Qt folder holds a qtbase_zh_CN.qm as well, so the path below proves two rules: qtbase
    // comes before qt, and the earlier folder comes before the later one.
    const QtTranslationResult result = installQtTranslations(qApp, QLocale(QStringLiteral("zh_CN")), {dir, m_qtDir});
    QCOMPARE(result.filePath, dir + QStringLiteral("/qtbase_zh_CN.qm"));
    // One catalogue at most.
    QCOMPARE(qApp->findChildren<QTranslator*>().size(), 1);
}

void TestQtTranslations::fallsBackToQtFolder()
{
    const QString empty = fixtureDir(QStringLiteral("empty"), {});
    const QString missing = m_env->root() + QStringLiteral("/missing");
    const QtTranslationResult result
        = installQtTranslations(qApp, QLocale(QStringLiteral("zh_CN")), {missing, empty, m_qtDir});
    QCOMPARE(result.filePath, m_qtDir + QStringLiteral("/qtbase_zh_CN.qm"));
    // Folders that are missing or hold nothing suitable still count as searched, in the order
    // given.
    QCOMPARE(result.searchedDirs, (QStringList {missing, empty, m_qtDir}));
    // The search only looks; it must not create the folder.
    QVERIFY(!QFileInfo::exists(missing));
    // Qt's own strings now come out in Chinese.
    QVERIFY(QCoreApplication::translate("QPlatformTheme", "Cancel") != QLatin1String("Cancel"));
}

void TestQtTranslations::nothingFound()
{
    // The content is Chinese but the name says German, and the name is what counts for a zh_CN
    // locale.
    const QString empty = fixtureDir(QStringLiteral("empty2"), {QStringLiteral("qtbase_de.qm")});
    const QString missing = m_env->root() + QStringLiteral("/missing");
    const QLocale locale(QStringLiteral("zh_CN"));
    const QtTranslationResult result = installQtTranslations(qApp, locale, {empty, missing});
    QVERIFY(!result.skipped);
    QVERIFY(!result.translator);
    QVERIFY(qApp->findChildren<QTranslator*>().isEmpty());
    QCOMPARE(describeQtTranslationResult(result, locale),
             QStringLiteral("Qt translations · not found · searched=%1; %2").arg(empty, missing));
}

// The program's texts are Chinese whatever the system's locale: Qt's standard buttons beside
// them read Chinese on an English system too.
void TestQtTranslations::programTextsAreChineseOnAnEnglishSystem()
{
    // The default locale belongs to the whole process. It is put back before the first check,
    // because a failing QVERIFY returns at once and would leave English set for whatever runs
    // next.
    const QLocale system = QLocale();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QtTranslationResult result = installQtTranslations(qApp, uiTextLocale());
    QLocale::setDefault(system);
    QVERIFY(!result.skipped);
    QVERIFY2(result.translator, qPrintable(describeQtTranslationResult(result, uiTextLocale())));
    // translate() hands back the source text when no catalogue has it, so a different text proves
    // a translation was found.
    for (const char* text : {"&Yes", "&No", "OK", "Cancel"})
        QVERIFY2(QCoreApplication::translate("QPlatformTheme", text) != QLatin1String(text), text);
}

// Only a QCoreApplication is created, so these cases need no display.
QTEST_GUILESS_MAIN(TestQtTranslations)
#include "tst_app_translations.moc"
