#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

class QPainter;
class QRectF;
class QSizeF;

namespace orvanta
{

// Every icon of the program's windows, overlays and tray: a kind and a colour, drawn from
// vectors at whatever size and device pixel ratio is asked, so icons stay sharp on every
// monitor. Nothing is cached. GUI thread only.
class IconFactory
{
public:
    IconFactory() = delete;

    enum Kind {
        AppLogo = 0,
        CircleDot = 1,
        Folder = 2,
        Languages = 3,
        Search = 4,
        SlidersHorizontal = 5,
        ListOrdered = 6,
        ChevronDown = 7,
        Minus = 8,
        Square = 9,
        Copy = 10,
        X = 11,
        Calendar = 12,
        CalendarDays = 13,
        Star = 14,
        Trash = 15,
        Tag = 16,
        Plus = 17,
        Monitor = 18,
        Crop = 19,
        AppWindow = 20,
        Library = 21,
        Settings = 22,
        Mic = 23,
        Volume = 24,
        Video = 25,
        Captions = 26,
        WandSparkles = 27,
        Scissors = 28,
        Sparkles = 29,
        Keyboard = 30,
        ShieldCheck = 31,
        Key = 32,
        Info = 33,
        Palette = 34,
        ArrowLeft = 35,
        Edit = 36,
        Download = 37,
        Duplicate = 38,
        PlayFilled = 39,
        PauseFilled = 40,
        CircleCheck = 41,
        ChevronRight = 42,
        Bookmark = 43,
        FileText = 44,
        FolderOpen = 45,
        Eye = 46,
        SelectArea = 47,
        ZoomOut = 48,
        ZoomIn = 49,
        SunMoon = 50,
        Ban = 51,
        Pause = 52,
        Play = 53,
        Stop = 54,
        Mark = 55,
        Cut = 56,
        Highlight = 57,
        Annotate = 58,
        LiveCaptions = 59,
        Dismiss = 60,
        Grip = 61,
        House = 62,
        Film = 63,
        Plug = 64,
        Sun = 65,
        Moon = 66,
        Flag = 67,
        Hand = 68,
        Terminal = 69,
        Bot = 70,
    };

    // An icon that renders the kind in `color` at any requested size; `size` is not used.
    static QIcon make(Kind kind, const QColor& color, int size = 0);
    // A `size` by `size` logical-pixel pixmap at `devicePixelRatio` (not above 0 means 1).
    static QPixmap renderPixmap(Kind kind, const QColor& color, int size, double devicePixelRatio);

    // The brand mark at `size` physical pixels (at least 8). An invalid `plateAlt` fills the
    // plate with `plate` alone.
    static QPixmap brandMark(int size, const QColor& plate, const QColor& mark, const QColor& plateAlt = QColor());
    // The brand mark in the brand colours at `size` logical pixels for the primary screen.
    static QPixmap appLogo(int size);
    // The brand mark at 16, 20, 24, 32, 48, 64, 128 and 256 pixels.
    static QIcon appLogoIcon();
    // A copy with the development-build badge in its bottom-right corner; a null pixmap is
    // returned as it is.
    static QPixmap withDevBadge(const QPixmap& pixmap);

    static QColor brandPlate();
    static QColor brandPlateAlt();
    static QColor brandForeground();
    static QColor brandPlateRecording();
    static QColor brandMarkRecording();

    // Paints one kind into `rect` of the painter.
    static void renderIconInto(QPainter& painter, Kind kind, const QColor& color, const QRectF& rect);
    static QPixmap renderIconPixmap(Kind kind, const QColor& color, const QSizeF& size, double ratio);

private:
    static QPixmap renderLogoPhysical(int pixels);
};

} // namespace orvanta
