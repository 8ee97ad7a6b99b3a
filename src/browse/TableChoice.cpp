#include "app/MainForm_U.h"

#include "common/FUNC_PROC_U.h"
#include "dac/Connection.h"
#include "dac/Query.h"

#include <QComboBox>
#include <QRadioButton>

// Database and table choice, the grid and the record status. Wired now,
// filled in with the browsing work.

void TMainForm_F::ComboBoxDBClick()
{
    if (ComboBoxDB->currentIndex() < 0)
        return;
    ComboBoxTB->clear();
    ComboBoxTB->setEnabled(false);
    KoConnection->SetDatabase(ComboBoxDB->currentText());
    QStringList tables;
    KoConnection->GetTableNames(tables);
    ComboBoxTB->addItems(tables);
    ComboBoxTB->setEnabled(ComboBoxTB->count() > 0);
}

namespace {
// A list shows its entry's full text as a hint when the entry is wider than the list shows.
void hintIfCut(QComboBox *list)
{
    if (list->currentIndex() < 0)
        return;
    const QString text = list->currentText();
    if (list->fontMetrics().horizontalAdvance(text) > list->width() - 21)
        list->setToolTip(PlainToolTip(text));
}
} // namespace

void TMainForm_F::ComboBoxDBChange()
{
    ComboBoxDB->setToolTip(QString());
    ComboBoxTB->setToolTip(QString());
    hintIfCut(ComboBoxDB);
}

void TMainForm_F::ComboBoxTBClick()
{
    if (ComboBoxTB->currentIndex() < 0)
        return;
    KoTable->SetTableName(ComboBoxTB->currentText());
    if (RBDorvane->isChecked()) {
        OpenDirect();
    } else if (ShowSelectFields()) {
        KoQuery->Execute();
    }
}

void TMainForm_F::OpenDirect()
{
    QStringList columns = KoTable->GetFieldNames();
    const QString table = dac::QuoteIdent(KoTable->TableName());
    // The probe names every column, so its result reports every column's type
    // while matching only rows that hold nothing at all.
    QStringList nullTests;
    for (const QString &column : columns)
        nullTests << dac::QuoteIdent(column) + QStringLiteral(" IS NULL");
    KoQuery->SetSQL(QStringLiteral("SELECT * FROM %1 WHERE %2").arg(table, nullTests.join(QStringLiteral(" AND "))));
    KoQuery->Execute();
    QStringList ordinary;
    for (const QString &column : columns) {
        const int code = KoQuery->FieldByName(column)->DataType();
        if (code != dac::DataTypeCode::Blob && code != dac::DataTypeCode::Memo)
            ordinary << column;
    }
    KoQuery->Close();
    if (ordinary.isEmpty())
        return;
    QStringList quoted;
    for (const QString &column : ordinary)
        quoted << dac::QuoteIdent(column);
    KoQuery->SetSQL(QStringLiteral("SELECT %1 FROM %2").arg(quoted.join(QStringLiteral(", ")), table));
    KoQuery->Execute();
}

void TMainForm_F::ComboBoxTBChange()
{
    ComboBoxTB->setToolTip(QString());
    hintIfCut(ComboBoxTB);
}


