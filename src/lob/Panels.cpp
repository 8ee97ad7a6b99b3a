#include "app/MainForm_U.h"

#include <QPointer>
#include <QVariant>

// Destroys every control made for the open result (tag -1) and collapses
// both viewer areas.
void TMainForm_F::ClearPanels()
{
    QList<QPointer<QObject>> doomed;
    for (QObject *child : findChildren<QObject *>())
        if (child->property("Tag").toInt() == -1)
            doomed.append(child);
    for (const QPointer<QObject> &child : doomed)
        delete child.data(); // a child of an earlier one is gone already
    SetMemoAreaHeight(0);
    SetBlobAreaWidth(0);
}

// The picture panels' commands arrive with the blob command work.
void TMainForm_F::PopupMenuBlobPopup() {}
void TMainForm_F::OpenFile1Click() {}
void TMainForm_F::LoadBlob1Click() {}
void TMainForm_F::SaveBlob1Click() {}
void TMainForm_F::Clear1Click() {}
void TMainForm_F::Properties1Click() {}
