#pragma once

// Small pieces the home page's files share: labels, themed icons, card sheets, size texts and the
// status dot. Internal to the home page. GUI thread only.
#include "recorder/RecordingPrefs.h"
#include "ui/kit/IconFactory.h"
#include "ui/kit/UiStyle.h"

#include <QString>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QLabel;

namespace orvanta::home {

QLabel* label(const QString& objectName, const QString& text, QWidget* parent);

QString inkToken();
QString mutedToken();

// The icon (or a label's px × px picture) of `kind` in the colour `colour` gives, now and again on
// every theme change.
void bindIcon(QAbstractButton* button, IconFactory::Kind kind, std::function<QString()> colour, int px);
void bindPixmap(QLabel* label, IconFactory::Kind kind, std::function<QString()> colour, int px);
// Sets the icon once, in the palette of the moment (for icons that refresh() chooses anew).
void setIcon(QAbstractButton* button, IconFactory::Kind kind, const QString& colour, int px);

// "QFrame#<name> { background:<token>; border:1px solid <line>; border-radius:12px; }"
QString cardQss(const QString& objectName, const QString& background);

// "全屏", "区域", "窗口"; empty for any other value.
QString sourceName(services::RecordingPrefs::Source source);

// Whole MiB below 1 GiB ("585 MB"), else whole GiB rounded ("300 GB").
QString sizeText(qint64 bytes);

// Gives the button its role at XLarge size, re-binding its sheet only when the role changes.
void setXLargeRole(QAbstractButton* button, ButtonRole role);

// For a widget whose bound sheet reads a flag of the page: keeps the flag as the widget's
// property `name` and re-runs the sheet's generator when it changed (theme changes re-run it
// anyway).
void restyleOnChange(QWidget* widget, const char* name, bool value);

// A filled circle over the whole widget in the colour of a colour literal (surface3 when empty).
class Dot : public QWidget {
public:
    explicit Dot(QWidget* parent = nullptr);
    void setColour(const QString& colour);
    QString colour() const { return m_colour; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_colour;
};

} // namespace orvanta::home
