#pragma once

#include <QObject>
#include <QString>

class QWidget;

// The window's file open and save dialogs as components: they keep their
// settings and the chosen name between uses and show through the prompter.
class TFileDialog : public QObject
{
    Q_OBJECT
public:
    enum class Kind { Open, Save };

    TFileDialog(Kind kind, QObject *parent = nullptr) : QObject(parent), m_kind(kind) {}

    QString title;
    QString filter;
    QString fileName;
    QString defaultSuffix; // added to a chosen name without an extension

    // True when the user chose a file; fileName then holds it.
    bool Execute(QWidget *parent);

private:
    Kind m_kind;
};
