#include "PageShots.h"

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

#include <cstdio>
#include <memory>

namespace orvanta::pageshots {

namespace {

    QList<Shot>& registry()
    {
        static QList<Shot> shots;
        return shots;
    }

    void settle(int ms)
    {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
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

    // Where `w` lies in the page's picture; also for a pop-up window over the page.
    QRect placeIn(QWidget* page, QWidget* w)
    {
        return QRect(w->mapToGlobal(QPoint(0, 0)) - page->mapToGlobal(QPoint(0, 0)), w->size());
    }

    // Where each visible named widget sits in the picture, so that tests can probe colours.
    QByteArray probes(QWidget* page)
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

    // Lets pictures read on the thread pool arrive before a grab.
    void settleWork(int ms)
    {
        QThreadPool::globalInstance()->waitForDone(5000);
        settle(ms);
    }

    bool writeFile(const QString& path, const QByteArray& data)
    {
        QSaveFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit();
    }

} // namespace

bool PageShots::add(const QString& page, const QString& state, Builder builder, WhenShown whenShown)
{
    registry().append(Shot { page, state, std::move(builder), std::move(whenShown) });
    return true;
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
        UiStyle::setMode(ThemeMode::Light);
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
        // One built page for both themes: the dark picture shows the page re-styled in place.
        for (const ThemeMode mode : { ThemeMode::Light, ThemeMode::Dark }) {
            UiStyle::setMode(mode);
            settleWork(150);
            // Pages that rebuild over several turns of the event loop (the detail page) take
            // longer on a busy machine: the picture waits until the page stops changing.
            QByteArray before = probes(page.get());
            for (int round = 0; round < 40; ++round) {
                settleWork(150);
                const QByteArray now = probes(page.get());
                if (now == before)
                    break;
                before = now;
            }
            const QString base = QStringLiteral("%1/%2-%3").arg(outDir, name,
                mode == ThemeMode::Dark ? QStringLiteral("dark") : QStringLiteral("light"));
            if (!grabPage(page.get()).save(base + QStringLiteral(".png"))
                || !writeFile(base + QStringLiteral(".json"), probes(page.get()))) {
                *error = QStringLiteral("cannot write %1").arg(base);
                return false;
            }
        }
    }
    UiStyle::setMode(ThemeMode::Light);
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
