#pragma once

#include <QIcon>
#include <QPixmap>

// The application's icon: a database drum under a magnifying lens, drawn at
// 16 to 128 pixels.
QIcon AppIcon();
// The same picture drawn at any size in pixels, for the icons installed with
// the program.
QPixmap AppIconPixmap(int size);
// The picture of the About box's donation button: "Donate" over card marks.
QPixmap DonationPicture();
