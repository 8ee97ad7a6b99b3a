#include "widgets/FileDialogs.h"

#include "widgets/Prompter.h"

#include <QFileInfo>

bool TFileDialog::Execute(QWidget *parent)
{
    if (m_kind == Kind::Folder) {
        const QString chosen = prompter().folderName(parent, title, fileName);
        if (chosen.isEmpty())
            return false;
        fileName = chosen;
        return true;
    }
    if (m_kind == Kind::Open) {
        const QString chosen = prompter().openFileName(parent, title, filter);
        if (chosen.isEmpty())
            return false;
        fileName = chosen;
        return true;
    }
    // The dialog itself does not ask about replacing: it only knows the name as typed,
    // and the extension added here can make it another, existing file.
    QString proposed = fileName;
    for (;;) {
        const QString chosen = prompter().saveFileName(parent, title, filter, proposed);
        if (chosen.isEmpty())
            return false;
        QString final = chosen;
        if (!defaultSuffix.isEmpty() && !QFileInfo(chosen).fileName().contains(u'.'))
            final += u'.' + defaultSuffix;
        if (confirmOverwrite && QFileInfo::exists(final) && !confirmOverwrite(final)) {
            proposed = final; // back to the dialog, showing the name that was refused
            continue;
        }
        fileName = final;
        return true;
    }
}
