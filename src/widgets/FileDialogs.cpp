#include "widgets/FileDialogs.h"

#include "common/Prompter.h"

#include <QFileInfo>

bool TFileDialog::Execute(QWidget *parent)
{
    const QString chosen = m_kind == Kind::Open
                               ? prompter().openFileName(parent, title, filter)
                               : prompter().saveFileName(parent, title, filter, fileName);
    if (chosen.isEmpty())
        return false;
    fileName = chosen;
    if (!defaultSuffix.isEmpty() && !QFileInfo(chosen).fileName().contains(u'.'))
        fileName += u'.' + defaultSuffix;
    return true;
}
