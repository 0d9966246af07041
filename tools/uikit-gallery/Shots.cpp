#include "Shots.h"

#include "GalleryPages.h"

#include "ui/kit/UiStyle.h"

#include <QApplication>
#include <QCursor>
#include <QScreen>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QSaveFile>
#include <QTimer>
#include <QToolTip>
#include <QWidget>

#include <memory>

namespace orvanta::gallery
{

namespace
{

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

QWidget* visibleToolTip()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && qstrcmp(w->metaObject()->className(), "QTipLabel") == 0)
            return w;
    }
    return nullptr;
}

QList<QWidget*> flagged(QWidget* page, const char* property)
{
    QList<QWidget*> out;
    for (QWidget* w : page->findChildren<QWidget*>()) {
        if (w->property(property).toBool())
            out.append(w);
    }
    return out;
}

// A part of the page around `sample`, with room for what it draws beyond its edges.
QRect around(QWidget* page, QWidget* sample)
{
    return QRect(sample->mapTo(page, QPoint(0, 0)), sample->size()).adjusted(-6, -6, 6, 6) & page->rect();
}

// The page as a person sees it: every focus sample as it looks with the keyboard focus (one at a
// time holds it, so each is grabbed in turn and laid over the page) and the tool tip of its
// tool-tip sample painted where it shows. Reports the tool tip's rectangle in `tipRect`.
QPixmap grabPage(QWidget* page, QRect* tipRect)
{
    QList<QPair<QPoint, QPixmap>> focused;
    for (QWidget* w : flagged(page, "galleryFocus")) {
        w->setFocus(Qt::TabFocusReason);
        waitUntil([w] { return w->hasFocus(); }, 2000);
        settle(60);
        const QRect area = around(page, w);
        focused.append({ area.topLeft(), page->grab(area) });
    }
    const QList<QWidget*> anchors = flagged(page, "galleryToolTip");
    QWidget* anchor = anchors.isEmpty() ? nullptr : anchors.last();
    if (anchor) {
        QToolTip::showText(anchor->mapToGlobal(QPoint(anchor->width() + 8, 0)), anchor->toolTip(), anchor);
        waitUntil([] { return visibleToolTip() != nullptr; }, 2000);
        settle(100);
    }
    QPixmap shot = page->grab();
    QPainter painter(&shot);
    for (const auto& [at, piece] : focused)
        painter.drawPixmap(at, piece);
    *tipRect = QRect();
    if (QWidget* tip = anchor ? visibleToolTip() : nullptr) {
        *tipRect = QRect(tip->pos() - page->mapToGlobal(QPoint(0, 0)), tip->size());
        painter.drawPixmap(tipRect->topLeft(), tip->grab());
    }
    painter.end();
    QToolTip::hideText();
    waitUntil([] { return visibleToolTip() == nullptr; }, 2000);
    return shot;
}

// The probes' rectangles in logical pixels, the shown tool tip as "probe-tooltip", and the
// device pixel ratio of the picture as "devicePixelRatio".
QByteArray probes(QWidget* page, const QRect& tipRect)
{
    QJsonObject out;
    out.insert(QStringLiteral("devicePixelRatio"), page->devicePixelRatioF());
    if (tipRect.isValid())
        out.insert(QStringLiteral("probe-tooltip"),
            QJsonArray { tipRect.x(), tipRect.y(), tipRect.width(), tipRect.height() });
    for (QWidget* w : page->findChildren<QWidget*>()) {
        // Kit widgets keep the object names their owners rely on and carry the probe name in
        // "galleryProbe" instead.
        const QString name
            = w->property("galleryProbe").isValid() ? w->property("galleryProbe").toString() : w->objectName();
        if (!name.startsWith(QLatin1String("probe-")) || !w->isVisibleTo(page))
            continue;
        const QRect r(w->mapTo(page, QPoint(0, 0)), w->size());
        out.insert(name, QJsonArray { r.x(), r.y(), r.width(), r.height() });
    }
    return QJsonDocument(out).toJson();
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit();
}

} // namespace

bool saveShots(const QString& dir, QString* error)
{
    if (!QDir().mkpath(dir)) {
        *error = QStringLiteral("cannot create %1").arg(dir);
        return false;
    }
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        QCursor::setPos(screen->geometry().bottomRight());
    for (const GalleryPage& entry : galleryPages()) {
        std::unique_ptr<QWidget> page(entry.build());
        page->setWindowTitle(QStringLiteral("uikit-gallery · %1").arg(entry.name));
        UiStyle::setMode(ThemeMode::Light);
        page->resize(page->sizeHint().expandedTo(QSize(960, 600)));
        page->show();
        page->activateWindow();
        if (!waitUntil([&] { return QApplication::activeWindow() == page.get(); }, 3000)) {
            *error = QStringLiteral("page %1 did not become the active window").arg(entry.name);
            return false;
        }
        // One built page for both themes: the second shot shows the page re-styled in place.
        for (const ThemeMode mode : { ThemeMode::Light, ThemeMode::Dark }) {
            UiStyle::setMode(mode);
            // Hover samples look as under the mouse, which stays away from the page.
            for (QWidget* w : flagged(page.get(), "galleryHover")) {
                w->setAttribute(Qt::WA_UnderMouse);
                w->update();
            }
            settle(150);
            const QString base
                = QStringLiteral("%1/%2-%3")
                      .arg(dir, entry.name, mode == ThemeMode::Dark ? QStringLiteral("dark") : QStringLiteral("light"));
            QRect tipRect;
            if (!grabPage(page.get(), &tipRect).save(base + QStringLiteral(".png"))
                || !writeFile(base + QStringLiteral(".json"), probes(page.get(), tipRect))) {
                *error = QStringLiteral("cannot write %1").arg(base);
                return false;
            }
        }
    }
    UiStyle::setMode(ThemeMode::Light);
    return true;
}

} // namespace orvanta::gallery
