#include "widgets/Prompter.h"

#include <QDialog>
#include <QFileDialog>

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
    installed().reset(prompter);
}
