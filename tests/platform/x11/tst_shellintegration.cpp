/*
 * Checks window listing, titles, icons, grabs, hit testing, file reveal and capture exclusion
 * against a private X server and session bus. The entry point starts both before it creates the
 * QApplication, because Qt connects to the display in that constructor. Windows come from Qt
 * widgets or from XClient, a second X connection that makes windows Qt knows nothing of and reads
 * the window manager's properties. The slots share one window manager process, one bus and one log
 * file, so their order matters.
 */
#include "core/Logger.h"
#include "core/Singleton.h"
#include "platform/session/ShellIntegration.h"
#include "platform/widgets/CaptureExclusion.h"
#include "platform/x11/X11Windows.h"
#include "support/DbusSession.h"
#include "support/TestEnv.h"
#include "support/XvfbServer.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QDialog>
#include <QPainter>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QThread>
#include <QtTest>

#include <cstdlib>

#include <xcb/xcb.h>

using namespace orvanta::platform;

namespace {

// Records what QDesktopServices would have opened.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // setUrlHandler finds this slot by the name "open", so the name and the single QUrl parameter
    // must stay.
    void open(const QUrl& url) { urls.append(url); }
};

// Stands in for a file manager on the private session bus.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
public slots:
    // ExportAllSlots publishes this slot on the bus, so its name and parameter types are the D-Bus
    // method that callers ask for. The second parameter has to stay although it is not used.
    void ShowItems(const QStringList& uris, const QString& startupId)
    {
        Q_UNUSED(startupId);
        shown += uris;
    }
};

// A window of one solid colour.
class Solid : public QWidget {
public:
    explicit Solid(QColor color, QWidget* parent = nullptr) : QWidget(parent), m_color(color) {}

protected:
    // Fills the whole widget at every paint, so any pixel of a grab has a known colour.
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), m_color); }

private:
    QColor m_color;
};

// A plain connection of the test's own, to read what the window manager publishes.
class XClient {
public:
    // With null arguments xcb takes the display from DISPLAY and does not report the preferred
    // screen; the constructor uses the first one.
    XClient() : m_conn(xcb_connect(nullptr, nullptr))
    {
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data->root;
    }
    // The X server destroys a client's windows when its connection closes, so windows made here
    // last only as long as this object.
    ~XClient() { xcb_disconnect(m_conn); }
    // Whether the root window carries `prop` at all (an empty list counts).
    bool hasProperty(const char* prop)
    {
        // A length of 0 fetches no data but still reports the type, which is XCB_ATOM_NONE when
        // the property does not exist.
        auto* r = xcb_get_property_reply(
            m_conn, xcb_get_property(m_conn, 0, m_root, atom(prop), XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr);
        const bool has = r && r->type != XCB_ATOM_NONE;
        // xcb allocates replies with malloc and leaves them to the caller; freeing a null reply
        // does nothing.
        std::free(r);
        return has;
    }

    xcb_atom_t atom(const char* name)
    {
        // The 0 after the connection is only_if_exists: a name the server does not know yet gets a
        // new atom, so 0 comes back only when the request fails.
        auto* r = xcb_intern_atom_reply(m_conn, xcb_intern_atom(m_conn, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : 0;
        std::free(r);
        return a;
    }
    // Reads a window list from the root window; a property that is missing or of another type
    // gives an empty list.
    QList<quint32> windows(const char* prop)
    {
        QList<quint32> out;
        // The length counts 32-bit units, so up to 4096 windows are read.
        auto* r = xcb_get_property_reply(
            m_conn, xcb_get_property(m_conn, 0, m_root, atom(prop), XCB_ATOM_WINDOW, 0, 4096), nullptr);
        if (r && r->format == 32) {
            const auto* d = static_cast<const quint32*>(xcb_get_property_value(r));
            // The value length is in bytes: 12 bytes are 3 windows. The data lies inside the reply
            // and must be copied before the reply is freed.
            out = QList<quint32>(d, d + xcb_get_property_value_length(r) / 4);
        }
        std::free(r);
        return out;
    }
    // A mapped 200x200 top-level window whose WM_NAME holds `bytes` of the type `encoding`.
    quint32 titledWindow(const char* encoding, const QByteArray& bytes)
    {
        const quint32 w = untitledWindow();
        // The format 8 means the length counts bytes. Only WM_NAME is set, so a reader cannot take
        // the title from _NET_WM_NAME.
        xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, atom(encoding), 8,
                            uint32_t(bytes.size()), bytes.constData());
        xcb_flush(m_conn);
        return w;
    }

    // A mapped 200x200 top-level window without any title.
    quint32 untitledWindow()
    {
        const xcb_window_t w = xcb_generate_id(m_conn);
        const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data;
        xcb_create_window(m_conn, XCB_COPY_FROM_PARENT, w, m_root, 10, 10, 200, 200, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual, 0, nullptr);
        xcb_map_window(m_conn, w);
        // xcb queues requests; without the flush the server might not see the window while the
        // test waits for it.
        xcb_flush(m_conn);
        return w;
    }

private:
    xcb_connection_t* m_conn;
    xcb_window_t m_root = 0;
};

// `title` is written only when the handle is found, so callers can tell a miss by an unchanged
// string.
bool listed(const QList<CaptureWindowInfo>& list, quint64 handle, QString* title = nullptr)
{
    for (const CaptureWindowInfo& info : list) {
        if (info.handle == handle) {
            if (title)
                *title = info.title;
            return true;
        }
    }
    return false;
}

// A log that cannot be opened reads as empty, so the checks for a line in it fail.
QString readLog(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

class TestShellIntegration : public QObject {
    Q_OBJECT
public:
    // Both pointers are borrowed; the entry point's locals own the objects and outlive the test.
    TestShellIntegration(orvanta::test::TestEnv* env, orvanta::test::DbusSession* bus) : m_env(env), m_bus(bus) {}

private slots:
    void initTestCase();
    void cleanupTestCase();

    // Qt Test runs the slots in the order declared here. The first three tests run without a
    // window manager, listsOnlyRecordableWindows starts one that stays for the rest, and the
    // reveal fallback comes before the test that puts a file manager on the bus.
    void listsWindowsWithoutWindowManager();
    void titlesAreReadInTheirOwnEncoding_data();
    void titlesAreReadInTheirOwnEncoding();
    void anXtermTitleIsReadRight();
    void listsOnlyRecordableWindows();
    void rectIconAndGrab();
    void childWindowAtPoint();
    void revealFallsBackToFolderWithoutFileManager();
    void revealAsksTheFileManager();
    void exclusionIsNotAvailable();

private:
    bool startWindowManager();

    orvanta::test::TestEnv* m_env;
    orvanta::test::DbusSession* m_bus;
    // A member, because the window manager has to outlive the slot that starts it.
    QProcess m_openbox;
    QString m_log;
};

void TestShellIntegration::initTestCase()
{
    m_log = m_env->root() + QStringLiteral("/app.log");
    orvanta::Singleton<orvanta::Logger>::instance().setLogFile(m_log);
}

void TestShellIntegration::cleanupTestCase()
{
    // When the window manager was never started, both calls return at once.
    m_openbox.terminate();
    m_openbox.waitForFinished(3000);
}

// Returns true only after the window manager has listed a window of this process, and gives up
// after about 15 s.
bool TestShellIntegration::startWindowManager()
{
    m_openbox.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    if (!m_openbox.waitForStarted(5000))
        return false;
    // Ready once it manages a window of ours: a window mapped while it is still starting can
    // be missed, so the probe is mapped again until it shows up in the client list.
    XClient x;
    QWidget probe;
    probe.setWindowTitle(QStringLiteral("probe"));
    probe.resize(150, 150);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 15000) {
        // A window manager sets this property on the root window once it is running; showing the
        // probe earlier would map it with nobody to manage it.
        if (x.hasProperty("_NET_SUPPORTING_WM_CHECK")) {
            probe.show();
            // Waits up to 1 s and keeps handling events meanwhile, which the probe needs to be
            // mapped.
            if (QTest::qWaitFor([&] { return x.windows("_NET_CLIENT_LIST").contains(quint32(probe.winId())); }, 1000))
                return true;
            // Hiding unmaps the probe, so the next show() maps it anew and gives the manager
            // another chance to notice it.
            probe.hide();
        }
        QTest::qWait(50);
    }
    return false;
}

void TestShellIntegration::listsWindowsWithoutWindowManager()
{
    Solid w(Qt::blue);
    w.setWindowTitle(QStringLiteral("No manager"));
    w.resize(200, 200);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QString title;
    // 0 leaves no window out. Without a window manager there is no client list on the root window,
    // so the listing has to find the window without one.
    QTRY_VERIFY(listed(enumerateCaptureWindows(0), w.winId(), &title));
    QCOMPARE(title, QStringLiteral("No manager"));
}

void TestShellIntegration::titlesAreReadInTheirOwnEncoding_data()
{
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("title");
    // What xterm -T '窗口标题' sets: JIS X 0208 for the first two characters, GB 2312 for the others.
    QTest::newRow("COMPOUND_TEXT") << QByteArray("COMPOUND_TEXT")
                                   << QByteArray("\x1b$(BcY8}\x1b$(A1jLb") << QStringLiteral("窗口标题");
    QTest::newRow("COMPOUND_TEXT, Latin-1 right half")
        << QByteArray("COMPOUND_TEXT") << QByteArray("Caf\x1b-A\xe9") << QStringLiteral("Café");
    // The X type STRING is Latin-1, where the single byte e9 is é. The same byte is not valid
    // UTF-8, so a reader that ignores the type fails here.
    QTest::newRow("STRING") << QByteArray("STRING") << QByteArray("Caf\xe9") << QStringLiteral("Café");
    QTest::newRow("UTF8_STRING") << QByteArray("UTF8_STRING") << QStringLiteral("标题 é").toUtf8() << QStringLiteral("标题 é");
}

// Older programs name their windows in WM_NAME alone, in the encoding its type says.
void TestShellIntegration::titlesAreReadInTheirOwnEncoding()
{
    QFETCH(QByteArray, encoding);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, title);
    // Must live until the worker below is done, since the window goes away with this connection.
    XClient x;
    const quint32 w = x.titledWindow(encoding.constData(), bytes);
    QString read;
    QTRY_VERIFY(listed(enumerateCaptureWindows(0), w, &read));
    QCOMPARE(read, title);
    // Off the GUI thread, where the listing has no display of the application's.
    QString readElsewhere;
    // The worker writes to readElsewhere by reference; it is read only after wait() has returned.
    // A window that is not found leaves it empty and fails the comparison.
    QThread* worker = QThread::create([&] { listed(enumerateCaptureWindows(0), w, &readElsewhere); });
    worker->start();
    QVERIFY(worker->wait(30000));
    delete worker;
    QCOMPARE(readElsewhere, title);
}

// A real xterm in a UTF-8 locale sets its Chinese title as COMPOUND_TEXT, and no _NET_WM_NAME.
void TestShellIntegration::anXtermTitleIsReadRight()
{
    // The test does not know the window id xterm will get, so it takes every handle not in this
    // set as new.
    QSet<quint64> before;
    for (const CaptureWindowInfo& info : enumerateCaptureWindows(0))
        before.insert(info.handle);
    QProcess xterm;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    xterm.setProcessEnvironment(env);
    // -e must be the last option, as xterm takes what follows as the command; the sleep keeps the
    // window open while the test looks for it.
    xterm.start(QStringLiteral("xterm"), { QStringLiteral("-T"), QStringLiteral("窗口标题"), QStringLiteral("-e"), QStringLiteral("sleep 60") });
    QVERIFY2(xterm.waitForStarted(10000), "xterm is not installed");
    // Runs on every way out, including a check that returns early, so no xterm is left for later
    // tests.
    const auto end = qScopeGuard([&xterm] {
        xterm.kill();
        xterm.waitForFinished(5000);
    });
    QStringList titles;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            // The lambda runs again at each try, so titles from an earlier try must go.
            titles.clear();
            for (const CaptureWindowInfo& info : enumerateCaptureWindows(0)) {
                if (!before.contains(info.handle))
                    titles << info.title;
            }
            return !titles.isEmpty();
        }(),
        30000);
    // Comparing the whole list also proves that xterm adds exactly one window.
    QCOMPARE(titles, QStringList { QStringLiteral("窗口标题") });
}

void TestShellIntegration::listsOnlyRecordableWindows()
{
    QVERIFY(startWindowManager());

    Solid main(Qt::white);
    // The 300 x's push the title past the 255 characters that the listing keeps.
    const QString longTitle = QStringLiteral("Orvanta 录制测试窗口 ") + QString(300, QLatin1Char('x'));
    main.setWindowTitle(longTitle);
    main.resize(320, 240);
    Solid tool(Qt::white, nullptr);
    tool.setWindowFlags(Qt::Tool);
    tool.setWindowTitle(QStringLiteral("Tool palette"));
    tool.resize(200, 200);
    // The parent makes this dialog a transient window of `main`, which is why it must not be
    // listed.
    QDialog owned(&main);
    owned.setWindowTitle(QStringLiteral("Owned dialog"));
    owned.resize(200, 200);
    Solid narrow(Qt::white); // frameless, so its whole rectangle is 99 pixels wide
    narrow.setWindowFlags(Qt::FramelessWindowHint);
    narrow.setWindowTitle(QStringLiteral("Narrow"));
    narrow.setFixedSize(99, 300);
    for (QWidget* w : {static_cast<QWidget*>(&main), static_cast<QWidget*>(&tool), static_cast<QWidget*>(&owned),
                       static_cast<QWidget*>(&narrow)})
        w->show();
    XClient x;
    const quint32 untitled = x.untitledWindow();

    const QList<quint32> all{quint32(main.winId()), quint32(tool.winId()), quint32(owned.winId()),
                             quint32(narrow.winId()), untitled};
    // Waits until all five windows are managed. Otherwise a window could be missing from the
    // listing merely because it was not up yet, and the negative checks below would prove nothing.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const QList<quint32> managed = x.windows("_NET_CLIENT_LIST");
            return std::all_of(all.begin(), all.end(), [&](quint32 w) { return managed.contains(w); });
        }(),
        10000);

    // One snapshot serves the checks and the count expected in the log line at the end.
    const QList<CaptureWindowInfo> windows = enumerateCaptureWindows(0);
    QString title;
    QVERIFY(listed(windows, main.winId(), &title));
    QCOMPARE(title, longTitle.left(255));
    QVERIFY(!listed(windows, tool.winId()));
    QVERIFY(!listed(windows, owned.winId()));
    QVERIFY(!listed(windows, narrow.winId()));
    QVERIFY(!listed(windows, untitled));
    // The handle passed in is left out of the list; here that is the window which was listed
    // above.
    QVERIFY(!listed(enumerateCaptureWindows(main.winId()), main.winId()));
    QVERIFY(readLog(m_log).contains(QStringLiteral("[INF] enumerateCaptureWindows: 枚举到 %1 个可录制窗口").arg(windows.size())));
}

void TestShellIntegration::rectIconAndGrab()
{
    Solid w(QColor(200, 30, 40));
    w.setWindowTitle(QStringLiteral("Grab me"));
    // Two sizes in two colours: blue at 32x32 shows that the large picture came through and not a
    // scaled-up small one.
    QPixmap small(16, 16), big(32, 32);
    small.fill(Qt::green);
    big.fill(Qt::blue);
    QIcon icon;
    icon.addPixmap(small);
    icon.addPixmap(big);
    w.setWindowIcon(icon);
    w.resize(320, 240);
    w.move(100, 80);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    // The client area, which is what a window recording captures; not the frame around it.
    QTRY_COMPARE(nativeWindowRect(w.winId()).value_or(QRect()), w.geometry());
    QVERIFY(w.frameGeometry().contains(w.geometry()));
    QVERIFY(!nativeWindowRect(0));

    const QIcon got = windowIcon(w.winId());
    QVERIFY(got.availableSizes().contains(QSize(16, 16)));
    QVERIFY(got.availableSizes().contains(QSize(32, 32)));
    QCOMPARE(got.pixmap(32, 32).toImage().pixelColor(5, 5), QColor(Qt::blue));
    QVERIFY(windowIcon(0).isNull());

    QImage image;
    // Repeats until the window has been painted. A null image gives an invalid colour here, which
    // does not match either.
    QTRY_VERIFY((image = grabWindowImage(w.winId())).pixelColor(160, 120) == QColor(200, 30, 40));
    QCOMPARE(image.size(), QSize(320, 240));
    QCOMPARE(image.format(), QImage::Format_RGB32);
    QVERIFY(grabWindowImage(0).isNull());

    w.showMinimized();
    // Minimising goes through the window manager and takes a moment, hence the retry; afterwards
    // there is no picture to grab.
    QTRY_VERIFY(grabWindowImage(w.winId()).isNull());
    QVERIFY(supportsWindowCapture());
}

void TestShellIntegration::childWindowAtPoint()
{
    Solid top(Qt::white);
    top.setWindowTitle(QStringLiteral("Parent"));
    top.resize(300, 200);
    Solid child(Qt::black, &top);
    child.setGeometry(50, 50, 100, 80);
    // Without this attribute Qt paints the child into its parent's X window, and there would be no
    // separate window to find.
    child.setAttribute(Qt::WA_NativeWindow);
    Solid grandchild(Qt::red, &child);
    grandchild.setGeometry(10, 10, 20, 20);
    grandchild.setAttribute(Qt::WA_NativeWindow);
    top.show();
    QVERIFY(QTest::qWaitForWindowExposed(&top));

    QCOMPARE(nativeChildWindowAt(top.winId(), QPoint(5, 5)), quint64(top.winId()));
    // Points count from the corner of `top`. The child covers x 50 to 149 and y 50 to 129, so
    // (120, 100) hits it but not the grandchild.
    QCOMPARE(nativeChildWindowAt(top.winId(), QPoint(120, 100)), quint64(child.winId()));
    // The grandchild starts at 50 + 10 = 60 and ends at 79 in both directions, so (65, 65) is
    // inside and the deepest window wins.
    QCOMPARE(nativeChildWindowAt(top.winId(), QPoint(65, 65)), quint64(grandchild.winId()));
    QCOMPARE(nativeChildWindowAt(0, QPoint(5, 5)), quint64(0));
}

void TestShellIntegration::revealFallsBackToFolderWithoutFileManager()
{
    // The fallback is only reached while nobody owns this name on the bus.
    QVERIFY(!m_bus->nameHasOwner(QStringLiteral("org.freedesktop.FileManager1")));
    UrlRecorder opened;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("take 1.mp4"));
    // Creates an empty file: one that exists takes a different path from the missing one below.
    QFile(file).open(QIODevice::WriteOnly);

    // An empty path must open nothing; the comparison below would show a second URL.
    revealInFileManager(QString());
    // For a missing file the parent folder is opened before the call returns, so the check needs
    // no retry.
    revealInFileManager(dir.filePath(QStringLiteral("gone/missing.mp4")));
    QCOMPARE(opened.urls, QList<QUrl>{QUrl::fromLocalFile(dir.filePath(QStringLiteral("gone")))});

    opened.urls.clear();
    revealInFileManager(file);
    // For an existing file the bus is asked first and the folder opens only after that call has
    // failed, hence the retry.
    QTRY_COMPARE(opened.urls, QList<QUrl>{QUrl::fromLocalFile(dir.path())});
    QVERIFY(readLog(m_log).contains(QStringLiteral("[WRN] revealInFileManager: FileManager1.ShowItems 失败,fallback 到父目录 · ") + file));
    // The handler is a local object, so it must be unregistered before it goes out of scope.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

void TestShellIntegration::revealAsksTheFileManager()
{
    // A connection of its own makes the fake a separate client on the bus, as a real file manager
    // would be.
    QDBusConnection fm = QDBusConnection::connectToBus(m_bus->address(), QStringLiteral("file-manager"));
    FakeFileManager fake;
    // The object is registered before the name, so a call that arrives as soon as the name has an
    // owner finds it.
    QVERIFY(fm.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fake, QDBusConnection::ExportAllSlots));
    QVERIFY(fm.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    UrlRecorder opened;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
    QTemporaryDir dir;
    // The # must arrive as %23 and the space as %20; a bare # would start a URL fragment and cut
    // the file name short.
    const QString file = dir.filePath(QStringLiteral("take #1.mp4"));
    QFile(file).open(QIODevice::WriteOnly);

    revealInFileManager(file);
    QTRY_COMPARE(fake.shown, QStringList(QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)));
    // Leaves time for a late fallback to show before checking that no folder was opened.
    QTest::qWait(100);
    QVERIFY(opened.urls.isEmpty());
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    fm.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("file-manager"));
}

void TestShellIntegration::exclusionIsNotAvailable()
{
    QVERIFY(!canExcludeFromCapture());
    QWidget never;
    QVERIFY(!isExcludedFromCapture(&never));
    QVERIFY(!never.internalWinId()); // asking did not create a native window
    QVERIFY(!isExcludedFromCapture(nullptr));
    QVERIFY(!setExcludedFromCapture(nullptr, true));

    // Returns false but still creates the native window, unlike the query above.
    QVERIFY(!setExcludedFromCapture(&never, true));
    QVERIFY(never.internalWinId()); // the native window exists now
    QVERIFY(!isExcludedFromCapture(&never));
    QVERIFY(readLog(m_log).contains(QStringLiteral("[WRN] setExcludedFromCapture: X11 没有窗口显示亲和性,无法隐身 · excluded=1")));
}

ORVANTA_TEST_ENTRY(argc, argv)
{
    orvanta::test::TestEnv env;
    orvanta::test::XvfbServer xvfb(QStringLiteral("1280x1024x24"));
    orvanta::test::DbusSession bus;
    QString error;
    // Stops at the first failure, so a later step never runs without the earlier ones.
    if (!env.isValid() || !xvfb.start(&error) || !bus.start(&error)) {
        qCritical("set-up failed: %s", qPrintable(error));
        return 1;
    }
    // Must be set before the QApplication is made, which loads its platform plugin then.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    TestShellIntegration test(&env, &bus);
    return ::orvanta::test::runTests(&test, argc, argv);
}

#include "tst_shellintegration.moc"
