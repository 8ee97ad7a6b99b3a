#pragma once

// Driving the main window the way a user does, for the tests that need a server.

#include "TestSupport.h"

#include "app/MainForm_U.h"
#include "browse/SelectFields_U.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <Qsci/qsciscintilla.h>

#include <memory>

// Selects a list entry and sends the activation that a click or a key gives.
inline void ChooseEntry(QComboBox *list, const QString &text)
{
    const int i = list->findText(text);
    QVERIFY2(i >= 0, qPrintable(text));
    list->setCurrentIndex(i);
    Q_EMIT list->activated(i);
}

// A shown window connected to the test server, with the database chosen when one is named.
inline std::unique_ptr<TMainForm_F> ConnectedWindow(const QString &database = {})
{
    const TestServer s = TestServer::fromEnvironment();
    auto w = std::make_unique<TMainForm_F>();
    w->show();
    w->EditHost->setText(s.host);
    w->EditUsername->setText(s.user);
    w->EditPassword->setText(s.password);
    w->EditPort->setText(QString::number(s.port));
    QTest::mouseClick(w->BitBtnImport, Qt::LeftButton);
    if (!database.isEmpty())
        ChooseEntry(w->ComboBoxDB, database);
    return w;
}

// Chooses a table in field-selection mode and answers the dialog with a typed statement.
inline void OpenWithStatement(TMainForm_F &w, ScopedPrompter &answers, const QString &table, const QString &statement)
{
    w.RBHalvix->setChecked(true);
    answers->onDialog = [statement](QDialog &dialog) {
        auto &d = static_cast<TSelectFields_F &>(dialog);
        d.RBQuery->click();
        d.MemoSQL->setText(statement);
        d.Btn_OK->click();
        return d.result();
    };
    ChooseEntry(w.ComboBoxTB, table);
    answers->onDialog = nullptr;
}
