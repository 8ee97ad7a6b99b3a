/*
 * Carries an opened query result to the screen and back. Opening it sorts the fields into grid
 * columns and panels for Memo and Blob values; each scroll then refreshes the panels and the
 * status texts, and closing clears them. KoQuery and KoGrid are shared by the handlers, and fields
 * are addressed by position, so a grid column must be translated to its field before it is used on
 * the query. Failed saves end here too, with a sound and a message.
 */
#include "app/MainForm_U.h"

#include "common/Errors.h"
#include "common/Prompter.h"
#include "dac/Query.h"
#include "platform/Sounds.h"
#include "widgets/DBGrid.h"
#include "widgets/StatusBar.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLocale>
#include <QRadioButton>
#include <QScreen>

void TMainForm_F::ClearGridColumns()
{
    KoGrid->ClearColumns();
}

// In direct mode the work stops once the old columns and panel counts are cleared, so no columns
// or panels are added here.
void TMainForm_F::KoQueryAfterOpen()
{
    ClearGridColumns();
    m_textPanels = 0;
    m_picturePanels = 0;
    if (RBDorvane->isChecked())
        return;
    // Widest a column may start: on a screen 1920 wide the limit is 1720, so a default width of
    // 2500 becomes 1720 and one of 300 stays.
    const int limit = QApplication::primaryScreen()->geometry().width() - 200;
    // By position: a result may name two columns alike (a join), and each shows its own field.
    for (int i = 0; i < KoQuery->FieldCount(); ++i) {
        dac::Field *field = KoQuery->Fields(i);
        const int code = field->DataType();
        if (code == dac::DataTypeCode::Memo) {
            AddMemoPanel(field);
        } else if (code == dac::DataTypeCode::Blob) {
            AddBlobPanel(field);
            KoQueryAfterScroll();
        } else {
            TGridColumn column;
            column.title = field->FieldName();
            column.fieldName = field->FieldName();
            // Memo and Blob fields take no grid column, so this number can run ahead of the
            // column's own position.
            column.field = i;
            const int width = KoGrid->DefaultWidth(i);
            column.width = width > limit ? limit : width;
            KoGrid->AddColumn(column);
        }
    }
    ArrangePanels();
}

void TMainForm_F::KoQueryAfterScroll()
{
    RefreshPanels();
    const QLocale locale;
    StatusBar1->setPanelText(0, QStringLiteral("Current Record: ") + locale.toString(KoQuery->RecNo()));
    StatusBar1->setPanelText(1, QStringLiteral("Records count : ") + locale.toString(KoQuery->RecordCount()));
}

void TMainForm_F::KoQueryAfterClose()
{
    KoQuery->SetIndexFieldNames(QString());
    ClearPanels();
    StatusBar1->setPanelText(0, QStringLiteral("Current Record"));
    StatusBar1->setPanelText(1, QStringLiteral("Records count"));
}

void TMainForm_F::KoGridGetCellParams(int recNo, int, QColor &background, QColor &text)
{
    if (recNo % 2 == 0)
        background = palette().color(QPalette::Midlight);
    if (KoQuery->RecordCount() < 2)
        return;
    // Comes after the striping so that the current record's black wins over it; a result of one
    // record is not highlighted.
    if (recNo == KoQuery->RecNo()) {
        text = Qt::white;
        background = Qt::black;
    }
}

void TMainForm_F::KoGridTitleClick(int column)
{
    if (column < 0 || column >= KoGrid->gridModel()->columnCount())
        return;
    // With fields id, note (Memo) and name, the second title is column 1 but field 2.
    const int field = KoGrid->gridModel()->fieldOf(column);
    if (field < 0)
        return;
    // By position, so that the second of two columns named alike sorts by its own values.
    KoQuery->SortByField(field);
    // Old marks go first, leaving at most one sorted title. A column beyond KoGrid's own list
    // still sorts, without a mark.
    for (int c = 0; c < KoGrid->ColumnCount(); ++c)
        KoGrid->Column(c).sortType = TSortType::stNone;
    if (column < KoGrid->ColumnCount())
        KoGrid->Column(column).sortType = TSortType::stAscending;
    KoGrid->ApplyColumns();
}

void TMainForm_F::KoQueryPostError(const DatabaseError &error, dac::DataAction &action)
{
    // A save cut off by a lost connection may have dropped the record: the typed values are kept.
    if (const auto *lost = dynamic_cast<const LostWriteError *>(&error); lost && !lost->values().isEmpty())
        QGuiApplication::clipboard()->setText(lost->values());
    // One date-time field is enough; the hint replaces the server's text only when the error also
    // says that 0 records were found.
    bool hasDateTime = false;
    for (int i = 0; i < KoQuery->FieldCount() && !hasDateTime; ++i)
        hasDateTime = KoQuery->Fields(i)->fieldType() == dac::FieldType::ftDateTime;
    action = dac::DataAction::daAbort;
    platform::playSound(platform::SoundKind::Error);
    const QString text = error.message().contains(QStringLiteral("Found 0 records")) && hasDateTime
                             ? QStringLiteral("Failed update, this error happening when Attributes timestamp fields is "
                                              "\"ON UPDATE CURRENT_TIMESTAMP\"")
                             : error.message();
    prompter().message(this, QMessageBox::Critical, QStringLiteral("Dorvane"), text, QMessageBox::Ok, QMessageBox::Ok);
}

void TMainForm_F::KoQueryUpdateError(const DatabaseError &error, dac::UpdateAction &action)
{
    action = dac::UpdateAction::uaAbort;
    platform::playSound(platform::SoundKind::Error);
    prompter().message(this, QMessageBox::Critical, QStringLiteral("Dorvane"), error.message(), QMessageBox::Ok,
                       QMessageBox::Ok);
}
