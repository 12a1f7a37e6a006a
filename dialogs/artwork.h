#pragma once
// The program's own pictures for the splash screen and the about box, drawn
// with QPainter. Each is made once per run, on first use.

#include <QPixmap>

namespace vz {

// 429 x 230: the splash picture, dark under the version line.
const QPixmap& SplashPicture();
// 429 x 230: the second splash picture (kept hidden).
const QPixmap& SplashPictureAlt();
// The about box's banner and its small emblem.
const QPixmap& AboutPicture();
const QPixmap& AboutEmblem();

}  // namespace vz
