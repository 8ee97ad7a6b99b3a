#include "app/MainForm_U.h"

#include "dac/Connection.h"
#include "dac/Query.h"

#include <QComboBox>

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
        list->setToolTip(text);
}
} // namespace

void TMainForm_F::ComboBoxDBChange()
{
    ComboBoxDB->setToolTip(QString());
    ComboBoxTB->setToolTip(QString());
    hintIfCut(ComboBoxDB);
}

void TMainForm_F::ComboBoxTBClick() {}

void TMainForm_F::ComboBoxTBChange()
{
    ComboBoxTB->setToolTip(QString());
    hintIfCut(ComboBoxTB);
}

void TMainForm_F::KoGridTitleClick(int) {}

void TMainForm_F::ClearGridColumns() {}

void TMainForm_F::KoQueryAfterOpen() {}

void TMainForm_F::KoQueryAfterClose() {}

void TMainForm_F::KoQueryAfterScroll() {}
