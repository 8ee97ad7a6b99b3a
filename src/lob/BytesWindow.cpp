/*
 * Keeps the bytes of one column on show for a query's current record. The constructor ties the
 * query's scroll and record-change signals to Follow and calls it once itself for the first
 * record; closing the query closes the window, which then deletes itself. Follow reads the field
 * again on each call and leaves the view alone when it already holds that value.
 */
#include "lob/BytesWindow.h"

#include "dac/Query.h"
#include "lob/Property_U.h"
#include "widgets/Failures.h"
#include "widgets/HexView.h"

#include <QLabel>
#include <QShortcut>
#include <QVBoxLayout>

TBytesWindow::TBytesWindow(dac::Query *query, int field, QWidget *parent)
    : QWidget(parent, Qt::Window), m_query(query), m_field(field), m_column(query->Fields(field)->FieldName())
{
    setObjectName(QStringLiteral("BytesWindow_") + m_column);
    setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    m_record = new QLabel(this);
    m_record->setObjectName(QStringLiteral("LabBytesRecord"));
    m_record->setTextFormat(Qt::PlainText);
    layout->addWidget(m_record);
    m_view = new THexView(this);
    m_view->setObjectName(QStringLiteral("HexView_") + m_column);
    layout->addWidget(m_view);
    new QShortcut(QKeySequence(Qt::Key_Escape), this, this, &QWidget::close);
    // The result may go (another table, a new statement): the window goes with it.
    connect(query, &dac::Query::AfterClose, this, &QWidget::close);
    connect(query, &dac::Query::AfterScroll, this, [this] { Guarded([this] { Follow(); }); });
    connect(query, &dac::Query::RecordChanged, this, [this] { Guarded([this] { Follow(); }); });
    Follow();
    // Wide enough for whole rows of offset, hex and text.
    const QMargins m = layout->contentsMargins();
    resize(m_view->sizeHint().width() + m.left() + m.right(), 440);
}

void TBytesWindow::Follow()
{
    // m_field is a bare index, so it has to be inside the current result before Fields is asked
    // for it.
    if (!m_query->Active() || m_field >= m_query->FieldCount())
        return;
    const dac::Field *field = m_query->Fields(m_field);
    const QString record = m_query->CurrentRecordName();
    setWindowTitle(QStringLiteral("%1 — %2").arg(m_column, record));
    if (field->IsNull()) {
        m_view->setNull();
        m_record->setText(QStringLiteral("%1: NULL").arg(record));
        return;
    }
    const QByteArray value = field->AsBytes(); // shared, not copied
    // Comparing pointer and size costs no pass over the bytes; an equal value in another buffer
    // counts as new. A view showing NULL is filled even when the new value is empty.
    if (value.constData() == m_view->data().constData() && value.size() == m_view->data().size() && !m_view->isNull())
        return; // the same value: keep the place and the selection
    m_view->setData(value);
    m_record->setText(QStringLiteral("%1: %2").arg(record, BlobSizeText(value.size())));
}
