#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QString>
#include <QWidget>

// How the window tests find widgets by object name. GUI thread only.
namespace orvanta::test {

// The widget of type T called `name` below `root`, or nullptr.
template <typename T> T* named(const QObject& root, const char* name)
{
    return root.findChild<T*>(QLatin1String(name));
}

// The text of the label or button called `name` below `root`; "<missing name>" when there is
// none, so that a failed comparison says what it could not find.
inline QString widgetText(const QObject& root, const char* name)
{
    if (auto* label = root.findChild<QLabel*>(QLatin1String(name)))
        return label->text();
    if (auto* button = root.findChild<QAbstractButton*>(QLatin1String(name)))
        return button->text();
    return QStringLiteral("<missing %1>").arg(QLatin1String(name));
}

// The shown top-level widget called `objectName`, or nullptr.
inline QWidget* visibleTopLevel(const char* objectName)
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->objectName() == QLatin1String(objectName))
            return w;
    }
    return nullptr;
}

// The top-level widget called `objectName` as a `T`, shown or not; nullptr when there is none.
template <typename T> T* topLevel(const char* objectName)
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String(objectName))
            return qobject_cast<T*>(w);
    }
    return nullptr;
}

} // namespace orvanta::test
