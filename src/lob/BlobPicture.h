#pragma once

#include <QByteArray>
#include <QImageIOHandler>
#include <QRect>
#include <QSize>

class TPictureControl;

namespace dac {
class Field;
}

// Where a picture of gw x gh goes in a panel of pw x ph: stretched pictures keep
// their proportions and fill the panel's width (wide ones) or height (the others).
struct TFit
{
    QRect geometry;
    bool stretch = false;
};
TFit FitPicture(int gw, int gh, int pw, int ph, bool stretched);

// A value ready to be decoded: its bytes, the picture's own size, whether it moves.
struct TPicture
{
    QByteArray bytes;
    QByteArray format; // the decoder to try first
    QSize natural; // as shown, after its EXIF turn
    // An EXIF turn its decoder does not make itself (PNG, WebP): the control makes it.
    QImageIOHandler::Transformations turn = QImageIOHandler::TransformationNone;
    bool animated = false;
    bool decodable = false;
};
TPicture LoadGifPicture(dac::Field *field);
TPicture LoadPngPicture(dac::Field *field);
TPicture LoadOlePicture(dac::Field *field);

// Shows the field's value of the current record in the control and fits it to its panel.
void ShowBlobPicture(dac::Field *field, TPictureControl *control);
// Fits the shown picture to the control's panel again (after the panel changed size).
void RefitPicture(TPictureControl *control);
// The height RefitPicture gives the control's group box when the box is `boxWidth` wide.
// It depends on the width alone, so that the picture column can decide whether it
// scrolls before the pictures are fitted.
int FittedBoxHeight(const TPictureControl *control, int boxWidth);
// Shows the icon of the value's recognised kind.
void ShowBlobIcon(dac::Field *field, TPictureControl *control);
