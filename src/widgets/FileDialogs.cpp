#include "widgets/FileDialogs.h"

#include "common/Prompter.h"

bool TFileDialog::Execute(QWidget *parent)
{
    const QString chosen = m_kind == Kind::Open
                               ? prompter().openFileName(parent, title, filter)
                               : prompter().saveFileName(parent, title, filter, fileName);
    if (chosen.isEmpty())
        return false;
    fileName = chosen;
    return true;
}
