#pragma once

#include <QMessageBox>
#include <QString>

class QDialog;
class QWidget;

// Every modal interaction goes through here, so that tests can answer
// message boxes, file dialogs and dialogs without a person.
class Prompter
{
public:
    virtual ~Prompter() = default;

    virtual QMessageBox::StandardButton message(QWidget *parent, QMessageBox::Icon icon,
                                                const QString &title, const QString &text,
                                                QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton defaultButton);
    // A box with a button for each choice; returns the index of the one taken. The
    // last choice is the way out: Esc and closing the box take it.
    virtual int choose(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text,
                       const QStringList &choices, int defaultChoice);
    // Empty when the user cancelled. The save dialog does not ask before replacing a file.
    virtual QString openFileName(QWidget *parent, const QString &title, const QString &filter);
    virtual QString saveFileName(QWidget *parent, const QString &title, const QString &filter,
                                 const QString &suggestedName);
    // A folder that exists, starting from `start`; empty when the user cancelled.
    virtual QString folderName(QWidget *parent, const QString &title, const QString &start);
    // Runs a dialog modally and returns its result code.
    virtual int execDialog(QDialog &dialog);

    static Prompter &instance();
    // Takes ownership; nullptr puts the interactive prompter back.
    static void install(Prompter *prompter);
};

inline Prompter &prompter() { return Prompter::instance(); }
