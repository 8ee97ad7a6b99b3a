#pragma once

#include "platform/DesktopApps.h"

#include <QDialog>

#include <vector>

class QListWidget;

// Lets the user pick one of the desktop's applications for a type of file.
class TOpenWithDialog : public QDialog
{
    Q_OBJECT
public:
    // `what` names the file for the user; `apps` come default first.
    TOpenWithDialog(const QString &what, const QString &typeName, std::vector<platform::DesktopApp> apps,
                    QWidget *parent = nullptr);
    // The chosen application's desktop id; empty when none is chosen.
    QString chosenId() const;
    QListWidget *list() const { return m_list; }

private:
    std::vector<platform::DesktopApp> m_apps;
    QListWidget *m_list;
};
