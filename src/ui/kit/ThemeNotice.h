#pragma once

#include <QObject>

namespace orvanta
{

// The notice that comes right before a theme change re-applies the application's sheet (and so
// before ThemeEvents::changed). A widget that is rebuilt for every theme lets go of its old
// widgets here, so that the new sheet does not restyle widgets that are about to go. One
// instance per process, created on first use and never destroyed. GUI thread only.
class ThemeNotice : public QObject
{
    Q_OBJECT
public:
    static ThemeNotice* instance();

signals:
    void aboutToChange();

private:
    ThemeNotice() = default;
};

} // namespace orvanta
