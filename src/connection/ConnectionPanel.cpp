#include "app/MainForm_U.h"

#include "common/FUNC_PROC_U.h"
#include "common/Prompter.h"
#include "connection/HostValidation.h"
#include "dac/Connection.h"
#include "dac/Query.h"
#include "platform/Sounds.h"
#include "widgets/StatusBar.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

void TMainForm_F::EditHostChange()
{
    const QColor normal = QApplication::palette(EditHost).color(QPalette::Base);
    QPalette palette = EditHost->palette();
    palette.setColor(QPalette::Base, IsValidHost(EditHost->text()) ? normal : QColor(255, 0, 0));
    EditHost->setPalette(palette);
    BitBtnImport->setEnabled(EditHost->palette().color(QPalette::Base) == normal);
}

void TMainForm_F::EditPortKeyPress(QChar &key)
{
    if ((key >= u'0' && key <= u'9') || key == QChar(8))
        return;
    key = QChar();
    platform::playSound(platform::SoundKind::Error);
}

void TMainForm_F::BitBtnImportClick()
{
    ComboBoxDB->setEnabled(false);
    ComboBoxTB->setEnabled(false);
    if (KoConnection->Connected()) {
        KoConnection->Close();
    } else {
        QStringList names;
        KoConnection->GetDatabaseNames(names);
        ComboBoxDB->clear();
        ComboBoxDB->addItems(names);
    }
    ComboBoxDB->setEnabled(ComboBoxDB->count() > 0);
    ComboBoxTB->setEnabled(ComboBoxTB->count() > 0);
}

void TMainForm_F::KoConnectionBeforeConnect()
{
    KoTable->SetTableName(QString());
    KoConnection->SetDatabase(QString());
    KoConnection->Server = EditHost->text();
    KoConnection->Port = StrToInt(EditPort->text());
    KoConnection->Username = EditUsername->text();
    KoConnection->Password = EditPassword->text();
}

void TMainForm_F::KoConnectionAfterConnect()
{
    StatusBar1->setPanelText(3, QStringLiteral("Connected"));
    StatusBar1->setPanelToolTip(3, QStringLiteral("Session: ") + KoConnection->Encryption());
    BitBtnImport->setText(QStringLiteral("Disconnect"));
    const bool connected = KoConnection->Connected();
    for (QLineEdit *edit : {EditHost, EditPort, EditUsername, EditPassword})
        edit->setEnabled(!connected);
}

void TMainForm_F::KoConnectionAfterDisconnect()
{
    ClearGridColumns();
    StatusBar1->setPanelText(3, QStringLiteral("Disconnected"));
    StatusBar1->setPanelToolTip(3, QString());
    BitBtnImport->setText(QStringLiteral("Connect"));
    const bool connected = KoConnection->Connected();
    for (QLineEdit *edit : {EditHost, EditPort, EditUsername, EditPassword})
        edit->setEnabled(!connected);
    ComboBoxDB->clear();
    ComboBoxTB->clear();
    TrimWorkingSet();
}

void TMainForm_F::KoConnectionConnectionLost(QObject *, dac::ConnLostCause, dac::RetryMode &mode)
{
    if (KoConnection->Options.LocalFailover)
        mode = dac::RetryMode::rmReconnectExecute;
}

void TMainForm_F::FormCloseQuery(bool &canClose)
{
    if (!KoConnection->Connected()) {
        canClose = true;
        return;
    }
    platform::playSound(platform::SoundKind::Warning);
    const auto answer = prompter().message(this, QMessageBox::Question, QStringLiteral("Confirm"),
                                           QStringLiteral("Would you like to close this connection?"),
                                           QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer == QMessageBox::Yes) {
        KoConnection->Close();
        canClose = true;
    } else {
        canClose = false;
    }
}
