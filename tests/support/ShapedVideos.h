#pragma once

// Videos whose pictures a player shows otherwise than they are coded: turned by their display
// matrix, flipped, or with pixels that are not square. Each is blue with a red box in the top-left
// corner of its coded picture, so where the red lands says how the picture was drawn.

#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

namespace orvanta::test
{

enum class Corner { TopLeft, TopRight, BottomLeft, BottomRight, None };

struct ShapedVideo {
    QString name; // of the data row
    QString path;
    QSize shown; // as a phone's player shows it
    Corner red = Corner::TopLeft; // where the red box is shown
};

// Writes into `folder`: upright 320×240, a portrait phone video (320×240 coded, display rotation
// −90: shown 240×320), one turned 180°, one flipped left to right (a display matrix written into
// the MP4 by hand, as ffmpeg 5.1 has no option for it) and a 720×480 one of sample aspect 8:9
// (shown 640×480). One second each at 10 frames a second, no sound.
bool makeShapedVideos(const QString& folder, QList<ShapedVideo>* videos, QString* error = nullptr);

// The corner of `image` that shows red (None when not exactly one does).
Corner redCorner(const QImage& image);

const char* cornerName(Corner corner);

} // namespace orvanta::test
