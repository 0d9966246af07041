#include "PageShots.h"
#include "ShownTexts.h"

#include "support/DbusSession.h"
#include "ui/kit/UiStyle.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QSaveFile>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace orvanta::pageshots {

namespace {

    QList<Shot>& registry()
    {
        static QList<Shot> shots;
        return shots;
    }

    // The state being shot, and what went wrong in the states so far.
    QString& currentState()
    {
        static QString name;
        return name;
    }

    QStringList& failures()
    {
        static QStringList all;
        return all;
    }

    void settle(int ms)
    {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    }

    // Where `w` lies in the page's picture; also for a pop-up window over the page.
    QRect placeIn(QWidget* page, QWidget* w)
    {
        return QRect(w->mapToGlobal(QPoint(0, 0)) - page->mapToGlobal(QPoint(0, 0)), w->size());
    }

    // Where each visible named widget sits in the picture, so that tests can probe colours.
    QJsonObject probeObject(QWidget* page)
    {
        QJsonObject out;
        const auto add = [&](QWidget* w) {
            if (w->objectName().isEmpty() || !w->isVisible() || out.contains(w->objectName()))
                return;
            const QRect r = placeIn(page, w);
            out.insert(w->objectName(), QJsonArray { r.x(), r.y(), r.width(), r.height() });
            const QVariant text = w->property(kProbeTextProperty);
            if (text.isValid())
                out.insert(w->objectName() + QStringLiteral(".text"), text.toString());
        };
        if (!page->objectName().isEmpty())
            out.insert(page->objectName(), QJsonArray { 0, 0, page->width(), page->height() });
        for (QWidget* w : page->findChildren<QWidget*>())
            add(w);
        return out;
    }

    QByteArray probes(QWidget* page) { return QJsonDocument(probeObject(page)).toJson(); }

    // The rectangles with the list of shown texts under "texts", and "noText" when the built
    // page says it shows none.
    QByteArray probesAndTexts(QWidget* page, QWidget* built)
    {
        QJsonObject out = probeObject(page);
        out.insert(QStringLiteral("texts"), shownTexts(page));
        if (built->property(kNoTextProperty).toBool() || page->property(kNoTextProperty).toBool())
            out.insert(QStringLiteral("noText"), true);
        return QJsonDocument(out).toJson();
    }

    // The page as a person sees it: its own picture with its shown pop-ups (windows of their
    // own) laid over it, each within its window mask.
    QPixmap grabPage(QWidget* page)
    {
        QPixmap shot = page->grab();
        if (page->isWindow() && !page->mask().isEmpty()) {
            // A window cut to its mask (the main window without a compositing manager) shows
            // what lies below outside it: transparent in the picture.
            QPixmap cut(shot.size());
            cut.setDevicePixelRatio(shot.devicePixelRatio());
            cut.fill(Qt::transparent);
            QPainter clip(&cut);
            clip.setClipRegion(page->mask());
            clip.drawPixmap(0, 0, shot);
            clip.end();
            shot = cut;
        }
        QPainter painter(&shot);
        for (QWidget* w : page->findChildren<QWidget*>()) {
            if (!w->isWindow() || !w->isVisible())
                continue;
            const QRect r = placeIn(page, w);
            painter.save();
            if (!w->mask().isEmpty())
                painter.setClipRegion(w->mask().translated(r.topLeft()));
            painter.drawPixmap(r.topLeft(), w->grab());
            painter.restore();
        }
        return shot;
    }

    // Counts what the GUI thread delivers besides its own probe event, so that a whole round of
    // the event loop with nothing else to do can be told apart. What goes on for as long as the
    // page is shown does not count: repaints (the grab paints the page afresh) and the ticks of
    // repeating timers (a spinner, a caret, an animation); a single-shot timer firing does.
    class QuietProbe : public QObject {
    public:
        int others = 0;
        QEventLoop* loop = nullptr;

        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (watched != this && !ongoing(watched, event))
                ++others;
            return QObject::eventFilter(watched, event);
        }

    private:
        static bool ongoing(QObject* watched, QEvent* event)
        {
            switch (event->type()) {
            case QEvent::Paint:
            case QEvent::UpdateRequest:
                return true;
            case QEvent::Timer: {
                if (const auto* timer = qobject_cast<QTimer*>(watched))
                    return !timer->isSingleShot();
                // QTimer::singleShot with a delay fires through an object of its own.
                return qstrcmp(watched->metaObject()->className(), "QSingleShotTimer") != 0;
            }
            default:
                return false;
            }
        }

    protected:
        void customEvent(QEvent*) override
        {
            if (loop)
                loop->quit();
        }
    };

    // A single-shot timer of the page that is about to fire (a resize settled a moment later,
    // rows sized after a layout): the page is not finished until it has.
    bool shortTimerPending(QWidget* page)
    {
        const QList<QTimer*> timers = page->findChildren<QTimer*>();
        return std::any_of(timers.cbegin(), timers.cend(),
            [](const QTimer* t) { return t->isActive() && t->isSingleShot() && t->interval() <= 250; });
    }

    // Lets the page finish what it has started before a grab: pictures read on the thread pool,
    // then every queued call, layout request, re-polish and short timer, and whatever those queue
    // in turn. Done when two rounds of the event loop in a row deliver nothing but the probe and
    // the pool is idle; false when the page is still busy at the cap. The pool is waited for in
    // short steps: a task that runs on (a plan being generated) must not stop the event loop,
    // whose turns carry the page's own work meanwhile. A page whose pool task runs on for as long
    // as it stands is not waited for on the pool.
    bool settleWork(QWidget* page, bool waitForPool)
    {
        constexpr int capMs = 30000;
        QThreadPool* pool = QThreadPool::globalInstance();
        QElapsedTimer clock;
        clock.start();
        QuietProbe probe;
        QCoreApplication::instance()->installEventFilter(&probe);
        int quietRounds = 0;
        while (quietRounds < 2 && clock.elapsed() < capMs) {
            if (waitForPool)
                pool->waitForDone(20);
            QEventLoop loop;
            probe.loop = &loop;
            probe.others = 0;
            QCoreApplication::postEvent(&probe, new QEvent(QEvent::User), Qt::LowEventPriority);
            loop.exec();
            const bool quiet = probe.others == 0 && !shortTimerPending(page)
                && (!waitForPool || pool->activeThreadCount() == 0);
            quietRounds = quiet ? quietRounds + 1 : 0;
            if (quiet || !shortTimerPending(page))
                continue;
            // Nothing to do but wait for the timer: sleep until the next event comes.
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        QCoreApplication::instance()->removeEventFilter(&probe);
        return quietRounds >= 2;
    }

    bool writeFile(const QString& path, const QByteArray& data)
    {
        QSaveFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit();
    }

} // namespace

bool PageShots::add(const QString& page, const QString& state, Builder builder, WhenShown whenShown, InTheme inTheme)
{
    registry().append(Shot { page, state, std::move(builder), std::move(whenShown), std::move(inTheme) });
    return true;
}

bool PageShots::addStartingDark(const QString& page, const QString& state, Builder builder, WhenShown whenShown)
{
    registry().append(Shot { page, state, std::move(builder), std::move(whenShown), {}, true });
    return true;
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        settle(20);
    }
    return true;
}

void reportFailure(const QString& what)
{
    const QString line = QStringLiteral("%1: %2").arg(currentState(), what);
    std::fprintf(stderr, "page-shots: %s\n", qPrintable(line));
    failures().append(line);
}

const QList<Shot>& PageShots::all()
{
    return registry();
}

bool saveAll(const QString& outDir, const QString& dataDir, const QString& only, QString* error)
{
    if (!QDir().mkpath(outDir)) {
        *error = QStringLiteral("cannot create %1").arg(outDir);
        return false;
    }
    for (const Shot& shot : PageShots::all()) {
        if (!only.isEmpty() && shot.page != only)
            continue;
        const QString name = shot.page + QLatin1Char('-') + shot.state;
        currentState() = name;
        // The theme is chosen before anything is built, as the settings are read at the program's
        // start.
        const ThemeMode startMode = shot.startsDark ? ThemeMode::Dark : ThemeMode::Light;
        UiStyle::setMode(startMode);
        QWidget* built = shot.build(dataDir);
        if (!built) {
            *error = QStringLiteral("%1 built nothing").arg(name);
            return false;
        }
        std::unique_ptr<QWidget> page;
        if (built->property(kOwnWindowProperty).toBool()) {
            page.reset(built);
            if (built->property(kMaximisedProperty).toBool())
                built->showMaximized();
            else
                built->show();
        } else {
            // The window behind the page paints the canvas, as the main window does, so that
            // translucent tokens look as they do in the program.
            page = std::make_unique<QWidget>();
            page->setObjectName(QStringLiteral("pageShotsHost"));
            page->setAttribute(Qt::WA_StyledBackground);
            UiStyle::bindStyleSheet(page.get(), [] {
                return QStringLiteral("QWidget#pageShotsHost { background:%1; }").arg(UiStyle::palette().canvas);
            });
            auto* layout = new QVBoxLayout(page.get());
            layout->setContentsMargins(0, 0, 0, 0);
            const QSize size = built->size();
            built->setParent(page.get());
            layout->addWidget(built);
            built->show();
            page->resize(size);
            page->setWindowTitle(QStringLiteral("page-shots · %1").arg(name));
            page->show();
        }
        if (!waitUntil([&] { return page->isVisible() && page->windowHandle() && page->windowHandle()->isExposed(); }, 5000)) {
            *error = QStringLiteral("%1 was never shown").arg(name);
            return false;
        }
        if (shot.whenShown)
            shot.whenShown(built);
        const bool waitForPool = !built->property(kPoolRunsOnProperty).toBool();
        // One built page for both themes: the second picture shows the page re-styled in place.
        const ThemeMode otherMode = shot.startsDark ? ThemeMode::Light : ThemeMode::Dark;
        for (const ThemeMode mode : { startMode, otherMode }) {
            // The start's theme is not announced again: the first picture is the page as built.
            if (mode != startMode)
                UiStyle::setMode(mode);
            // Pages with work in several turns of the event loop take longer on a busy
            // machine: the picture waits until the page has nothing left to do
            // and its visible widgets stay where they are from one quiet moment to the next
            // (results that other threads hand back land in between).
            if (!settleWork(page.get(), waitForPool))
                std::fprintf(stderr, "page-shots: %s still busy after 30 s\n", qPrintable(name));
            QWidget* target = page.get();
            if (shot.inTheme) {
                if (QWidget* window = shot.inTheme(built))
                    target = window;
                if (!settleWork(target, waitForPool))
                    std::fprintf(stderr, "page-shots: %s still busy after 30 s\n", qPrintable(name));
            }
            QByteArray before = probes(target);
            for (int round = 0; round < 40; ++round) {
                settleWork(target, waitForPool);
                const QByteArray now = probes(target);
                if (now == before)
                    break;
                before = now;
            }
            const QString base = QStringLiteral("%1/%2-%3").arg(outDir, name,
                mode == ThemeMode::Dark ? QStringLiteral("dark") : QStringLiteral("light"));
            if (!grabPage(target).save(base + QStringLiteral(".png"))
                || !writeFile(base + QStringLiteral(".json"), probesAndTexts(target, built))) {
                *error = QStringLiteral("cannot write %1").arg(base);
                return false;
            }
        }
    }
    UiStyle::setMode(ThemeMode::Light);
    currentState().clear();
    if (!failures().isEmpty()) {
        *error = failures().join(QStringLiteral("; "));
        return false;
    }
    return true;
}

bool keyringReady()
{
    static std::unique_ptr<test::DbusSession> bus;
    static bool ready = false;
    if (bus)
        return ready;
    bus = std::make_unique<test::DbusSession>();
    QString error;
    ready = bus->start(&error) && bus->startKeyring(&error);
    if (!ready)
        std::fprintf(stderr, "page-shots: no keyring for the pages that store secrets: %s\n", qPrintable(error));
    return ready;
}

} // namespace orvanta::pageshots
