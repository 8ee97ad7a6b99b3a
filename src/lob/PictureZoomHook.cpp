#include "lob/PictureZoomHook.h"

#include "dac/Query.h"
#include "widgets/PictureControl.h"
#include "widgets/PictureZoom.h"

TPictureZoom *OpenPictureZoom(dac::Field *field, TPictureControl *control)
{
    // Only a decoded picture keeps its bytes; an icon or an empty panel has none.
    if (!control->HasPicture() || control->Encoded().isEmpty())
        return nullptr;
    // The window shares the panel's bytes, and keeps them when the panel moves to another record.
    auto *zoom = new TPictureZoom(control->Encoded(), control->Format(), control->PictureSize(),
                                  control->IsAnimated(), control->Turn(), control->window());
    const QString column = field->FieldName();
    zoom->setObjectName(QStringLiteral("ZoomWindow_") + column);
    zoom->setWindowTitle(column + QStringLiteral(" — ") + field->query()->CurrentRecordName());
    zoom->show();
    zoom->activateWindow();
    return zoom;
}
