#include "Shots.h"

#include "GalleryPages.h"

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

// The page as a person sees it, with the tool tip of its tool-tip sample painted where it shows.
QPixmap grabPage(QWidget* page)
{
    QWidget* anchor = nullptr;
    for (QWidget* w : page->findChildren<QWidget*>()) {
        if (w->property("galleryToolTip").toBool())
            anchor = w;
    }
    if (anchor) {
        QToolTip::showText(anchor->mapToGlobal(QPoint(anchor->width() + 8, 0)), anchor->toolTip(), anchor);
        waitUntil([] { return visibleToolTip() != nullptr; }, 2000);
        settle(100);
    }
    QPixmap shot = page->grab();
    if (QWidget* tip = anchor ? visibleToolTip() : nullptr) {
        QPainter painter(&shot);
        painter.drawPixmap(tip->pos() - page->mapToGlobal(QPoint(0, 0)), tip->grab());
    }
    QToolTip::hideText();
    waitUntil([] { return visibleToolTip() == nullptr; }, 2000);
    return shot;
}

QByteArray probes(QWidget* page)
{
    QJsonObject out;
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
            for (QWidget* w : page->findChildren<QWidget*>()) {
                if (w->property("galleryFocus").toBool())
                    w->setFocus(Qt::OtherFocusReason);
            }
            settle(150);
            const QString base
                = QStringLiteral("%1/%2-%3")
                      .arg(dir, entry.name, mode == ThemeMode::Dark ? QStringLiteral("dark") : QStringLiteral("light"));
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

} // namespace orvanta::gallery
