/*
 * Asks the user through Qt's modal boxes and file dialogs, each call blocking until there is an
 * answer. Callers come in through instance(), which gives the installed replacement if there is
 * one and the built-in prompter otherwise. The replacement sits in one process-wide slot without a
 * lock, and install() deletes the one before it, so a reference from instance() must not be kept
 * across install().
 */
#include "widgets/Prompter.h"

#include <QDialog>
#include <QFileDialog>
#include <QPushButton>

#include <memory>

namespace {
std::unique_ptr<Prompter> &installed()
{
    static std::unique_ptr<Prompter> p;
    return p;
}
} // namespace

QMessageBox::StandardButton Prompter::message(QWidget *parent, QMessageBox::Icon icon,
                                              const QString &title, const QString &text,
                                              QMessageBox::StandardButtons buttons,
                                              QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText); // messages carry names and values from the server
    box.setDefaultButton(defaultButton);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

int Prompter::choose(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text,
                     const QStringList &choices, int defaultChoice)
{
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
    // Kept in the order of the choices: the box arranges its buttons by role, so the index has to
    // come from this list.
    QList<QAbstractButton *> buttons;
    for (qsizetype i = 0; i < choices.size(); ++i)
        buttons << box.addButton(choices[i], i + 1 == choices.size() ? QMessageBox::RejectRole
                                                                      : QMessageBox::AcceptRole);
    // Without choices the box is never run, and last() below needs an entry.
    if (buttons.isEmpty())
        return -1;
    box.setEscapeButton(buttons.last());
    // An index outside the list, such as -1, leaves the default button to Qt.
    if (defaultChoice >= 0 && defaultChoice < buttons.size())
        box.setDefaultButton(qobject_cast<QPushButton *>(buttons[defaultChoice]));
    box.exec();
    // Esc counts as a click on the escape button: with three choices it gives 2.
    const qsizetype taken = buttons.indexOf(box.clickedButton());
    return taken >= 0 ? int(taken) : int(buttons.size() - 1);
}

QString Prompter::openFileName(QWidget *parent, const QString &title, const QString &filter)
{
    return QFileDialog::getOpenFileName(parent, title, QString(), filter);
}

QString Prompter::saveFileName(QWidget *parent, const QString &title, const QString &filter,
                               const QString &suggestedName)
{
    // The caller asks about an existing file once it knows the final name.
    return QFileDialog::getSaveFileName(parent, title, suggestedName, filter, nullptr,
                                        QFileDialog::DontConfirmOverwrite);
}

QString Prompter::folderName(QWidget *parent, const QString &title, const QString &start)
{
    return QFileDialog::getExistingDirectory(parent, title, start);
}

int Prompter::execDialog(QDialog &dialog)
{
    return dialog.exec();
}

Prompter &Prompter::instance()
{
    static Prompter interactive;
    return installed() ? *installed() : interactive;
}

void Prompter::install(Prompter *prompter)
{
    // Deletes the previous prompter, so the pointer must come from new.
    installed().reset(prompter);
}
