#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QWidget;

// The window's file open and save dialogs as components: they keep their
// settings and the chosen name between uses and show through the prompter.
class TFileDialog : public QObject
{
    Q_OBJECT
public:
    enum class Kind { Open, Save, Folder };

    TFileDialog(Kind kind, QObject *parent = nullptr) : QObject(parent), m_kind(kind) {}

    QString title;
    QString filter;
    QString fileName;
    QString defaultSuffix; // added to a chosen name without an extension

    // Save only: called with the final name (default extension included) when that file
    // exists; false sends the user back to the dialog. Unset, the file is replaced.
    std::function<bool(const QString &finalName)> confirmOverwrite;

    // True when the user chose a file (a folder); fileName then holds it.
    bool Execute(QWidget *parent);

private:
    Kind m_kind;
};
