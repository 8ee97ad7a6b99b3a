#pragma once

#include <QIcon>
#include <QPixmap>

// The application's icon: a database drum under a magnifying lens, drawn at
// 16 to 128 pixels.
QIcon AppIcon();
// The picture of the About box's donation button: "Donate" over card marks.
QPixmap DonationPicture();
