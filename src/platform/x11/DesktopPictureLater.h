#pragma once

#include <QImage>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>

class QObject;
class QScreen;

namespace orvanta::platform {

// grabDesktopScaled of each of `areas` (root coordinates, physical pixels), one after another on
// the global thread pool, each scaled to fit `fit` (an empty `fit` keeps the full size). `done` gets
// the pictures in the order of the areas on the GUI thread, from its event loop: never before this
// returns, and not at all once `context` (a GUI-thread object) has gone. A picture that could not
// be taken is null and `error` says why (the first failure). Call on the GUI thread.
void grabDesktopLater(QObject* context, const QList<QRect>& areas, const QSize& fit,
    std::function<void(const QList<QImage>& pictures, const QString& error)> done);

// The part of the root that `screen` shows, in physical pixels (its logical geometry scaled by its
// device pixel ratio).
QRect desktopAreaOf(const QScreen* screen);

} // namespace orvanta::platform
