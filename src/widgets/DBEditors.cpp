#include "widgets/DBEditors.h"

#include "dac/Query.h"
#include "widgets/Failures.h"
#include "rtf/RtfReader.h"
#include "rtf/RtfWriter.h"

#include <QImage>
#include <QTextDocument>

TFieldLink::TFieldLink(dac::DataSource *source, int field, QObject *parent)
    : QObject(parent), m_source(source), m_field(field)
{
    auto reload = [this] {
        if (m_writing || !load)
            return;
        const dac::Field *f = this->field();
        if (m_pending && f && f->query()->isEditing())
            return; // the user's text waits for the save; other changes do not replace it
        m_pending = false;
        load();
    };
    connect(source, &dac::DataSource::UpdateData, this, [this] {
        if (m_pending && value)
            write(value());
    });
    // A move, a cancelled edit or a saved record changes the values; a new result or order
    // changes the record. A move also tells RecordMoved and an edit StateChanged: not
    // listened to, so that each change loads the value once.
    connect(source, &dac::DataSource::DataChanged, this, reload);
    connect(source, &dac::DataSource::LayoutChanged, this, reload);
}

dac::Field *TFieldLink::field() const
{
    dac::Query *q = m_source->DataSet();
    return q->Active() && m_field < q->FieldCount() ? q->Fields(m_field) : nullptr;
}

void TFieldLink::touch()
{
    change([this](dac::Field &) { m_pending = true; });
}

void TFieldLink::write(const QByteArray &value)
{
    m_pending = false;
    change([&value](dac::Field &f) { f.SetAsBytes(value); });
}

void TFieldLink::change(const std::function<void(dac::Field &)> &apply)
{
    dac::Field *f = field();
    if (!f)
        return;
    m_writing = true;
    try {
        if (f->query()->State() == dac::DatasetState::dsBrowse)
            f->query()->Edit();
        apply(*f);
    } catch (...) {
        m_writing = false;
        ShowFailure(std::current_exception());
        if (load)
            load(); // show the stored value again
        return;
    }
    m_writing = false;
}

TDBMemo::TDBMemo(dac::DataSource *source, int field, QWidget *parent)
    : QPlainTextEdit(parent), m_link(new TFieldLink(source, field, this))
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_link->load = [this] {
        m_loading = true;
        const dac::Field *f = m_link->field();
        const QString text = f ? f->AsString() : QString();
        if (text != toPlainText())
            setPlainText(text);
        m_loading = false;
    };
    m_link->value = [this] { return toPlainText().toUtf8(); };
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_loading)
            m_link->touch();
    });
    m_link->load();
}

TDBRichEdit::TDBRichEdit(dac::DataSource *source, int field, QWidget *parent)
    : QTextEdit(parent), m_link(new TFieldLink(source, field, this))
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setAcceptRichText(true);
    m_link->load = [this] {
        m_loading = true;
        const dac::Field *f = m_link->field();
        const QByteArray value = f ? f->AsBytes() : QByteArray();
        if (value.startsWith("{\\rtf"))
            ReadRtf(value, *document());
        else
            setPlainText(QString::fromUtf8(value));
        moveCursor(QTextCursor::Start); // a document opens at its beginning
        m_loading = false;
    };
    m_link->value = [this] { return WriteRtf(*document()); };
    connect(this, &QTextEdit::textChanged, this, [this] {
        if (!m_loading)
            m_link->touch();
    });
    m_link->load();
}

namespace {
// A resource that holds nothing. An invalid answer would not do: the document
// takes it as "not loaded here" and opens the name as a local file itself, and
// an image that does not decode is read from the file named by the page too.
QVariant nothingLoaded(int type)
{
    if (type == QTextDocument::ImageResource) {
        QImage blank(1, 1, QImage::Format_ARGB32);
        blank.fill(Qt::transparent);
        return blank;
    }
    return QVariant(QByteArray(""));
}
} // namespace

THtmlView::THtmlView(QWidget *parent) : QTextBrowser(parent)
{
    setOpenLinks(false);
    setOpenExternalLinks(false);
    document()->setResourceProvider([](const QUrl &) { return nothingLoaded(QTextDocument::UnknownResource); });
}

QVariant THtmlView::loadResource(int type, const QUrl &)
{
    return nothingLoaded(type); // nothing from the network or the file system, whatever the page names
}
