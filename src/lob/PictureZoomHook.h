#pragma once

class TPictureControl;
class TPictureZoom;

namespace dac {
class Field;
}

// Opens the picture a panel shows (the field's value of the current record) in a zoom
// window of its own, under the panel's main window, titled with the column and the
// record. A panel that shows no decoded picture (a file icon, NULL) opens nothing:
// nullptr then.
TPictureZoom *OpenPictureZoom(dac::Field *field, TPictureControl *control);
