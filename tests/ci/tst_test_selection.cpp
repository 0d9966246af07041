// CTest runs the functions of a file that hold time bounds as a timed test of its own and the
// others under the file's name (orvanta_timed_functions): the environment names either set, and
// the file's entry runs them in the file's order, refusing a name that is no test function.
// Tried on child runs of a small test class.
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

namespace
{

// Starts this same test program as a child with one environment variable set, then reads from its
// output which slots of a small class passed, or how the choice was refused. Each data row gives
// the variable, its value, the exit code and the expected texts. The entry at the end picks the
// class by the last argument, so parent and child share one binary.
constexpr char kSelectionChildArgument[] = "selectionChild";

class ThreeFunctions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { }
    void first() { }
    // Two rows turn the one name "second" into two PASS lines, second(one) and second(two).
    void second_data()
    {
        QTest::addColumn<int>("row");
        QTest::newRow("one") << 1;
        QTest::newRow("two") << 2;
    }
    void second() { }
    void third() { }
};

} // namespace

class TestTestSelection : public QObject
{
    Q_OBJECT

private slots:
    void functionsRunAsTheEnvironmentSays_data();
    void functionsRunAsTheEnvironmentSays();
};

void TestTestSelection::functionsRunAsTheEnvironmentSays_data()
{
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("names");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("ran"); // in order, or what the refusal says
    QTest::newRow("only, in the file's order") << "ORVANTA_TEST_ONLY" << "third, first" << 0
                                               << QStringList { "first()", "third()" };
    QTest::newRow("except") << "ORVANTA_TEST_EXCEPT" << "third" << 0
                            << QStringList { "first()", "second(one)", "second(two)" };
    QTest::newRow("a name that is no function") << "ORVANTA_TEST_ONLY" << "first,fourth" << 1
                                                << QStringList { "names what is no test function of" };
    // second_data() is a private slot too, but it only fills the rows of second(), so naming it is
    // refused like an unknown name.
    QTest::newRow("a data function is none") << "ORVANTA_TEST_EXCEPT" << "second_data" << 1
                                             << QStringList { "names what is no test function of" };
    QTest::newRow("nothing left") << "ORVANTA_TEST_EXCEPT" << "first,second,third" << 1
                                  << QStringList { "leaves no test function" };
}

void TestTestSelection::functionsRunAsTheEnvironmentSays()
{
    QFETCH(QString, variable);
    QFETCH(QString, names);
    QFETCH(int, exitCode);
    QFETCH(QStringList, ran);
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(variable, names);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), orvanta::test::selfArguments({ QString::fromLatin1(kSelectionChildArgument) }));
    QVERIFY(child.waitForFinished(60000));
    const QString output = QString::fromUtf8(child.readAll());
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == exitCode, qPrintable(output));
    if (exitCode != 0) {
        QVERIFY2(output.contains(ran.first()), qPrintable(output));
        // The refusal must come before anything runs: initTestCase() alone would already print a
        // PASS line.
        QVERIFY2(!output.contains("PASS"), qPrintable(output));
        return;
    }
    QStringList passed;
    // Captures what follows the class name, tag included: a line ending in ::second(one) gives
    // second(one). A tag with a space would not match.
    const QRegularExpression line(QStringLiteral("^PASS +: \\S+::(\\S+)$"), QRegularExpression::MultilineOption);
    for (auto match = line.globalMatch(output); match.hasNext();)
        passed << match.next().captured(1);
    // Qt Test reports cleanupTestCase() as passed although the class declares none. The comparison
    // covers order, so "third, first" must still give first() before third().
    QCOMPARE(passed, QStringList { "initTestCase()" } + ran + QStringList { "cleanupTestCase()" });
}

ORVANTA_TEST_ENTRY(argc, argv)
{
    QCoreApplication app(argc, argv);
    // Passing 1 as the argument count hides the marker, which Qt Test would otherwise take for a
    // function name.
    if (argc > 1 && qstrcmp(argv[argc - 1], kSelectionChildArgument) == 0) {
        ThreeFunctions child;
        return ::orvanta::test::runTests(&child, 1, argv);
    }
    TestTestSelection test;
    return ::orvanta::test::runTests(&test, argc, argv);
}

#include "tst_test_selection.moc"
