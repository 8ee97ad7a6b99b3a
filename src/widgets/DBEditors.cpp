#include "widgets/DBEditors.h"

#include "common/Errors.h"
#include "common/LargeText.h"
#include "dac/Query.h"
#include "rtf/RtfSplice.h"
#include "widgets/Failures.h"
#include "widgets/PlainTextSplice.h"

#include <QImage>
#include <QMimeData>
#include <QScopeGuard>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

TFieldLink::TFieldLink(dac::DataSource *source, int field, QWidget *editor)
    : QObject(editor), m_source(source), m_field(field)
{
    editor->installEventFilter(this);
    connect(source, &dac::DataSource::UpdateData, this, &TFieldLink::flush);
    // A move, a cancelled edit or a saved record changes the values; a new result or order
    // changes the record. A move also tells RecordMoved and an edit StateChanged: not
    // listened to, so that each change loads the value once.
    connect(source, &dac::DataSource::DataChanged, this, &TFieldLink::reload);
    connect(source, &dac::DataSource::LayoutChanged, this, &TFieldLink::reload);
}

namespace {
// Values larger than this are read into an editor only while it is shown.
constexpr qint64 kLazyBytes = 1 << 20;
} // namespace

bool TFieldLink::large() const
{
    const dac::Field *f = field();
    return f && f->Size() > kLazyBytes;
}

void TFieldLink::start()
{
    m_stale = static_cast<QWidget *>(parent())->isHidden() && large() && release;
    if (!m_stale && load)
        load();
}

void TFieldLink::reload()
{
    if (m_writing || !load)
        return;
    const dac::Field *f = field();
    if (m_pending && f && f->query()->isEditing())
        return; // the user's text waits for the save; other changes do not replace it
    m_pending = false;
    if (static_cast<QWidget *>(parent())->isHidden() && large() && release) {
        m_stale = true;
        release();
        return;
    }
    m_stale = false;
    load();
}

bool TFieldLink::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show && m_stale) {
        m_stale = false;
        if (load)
            load();
    } else if (event->type() == QEvent::Hide && static_cast<QWidget *>(watched)->isHidden()) {
        // A page put behind another: what was typed goes into the record, so that
        // the page in front shows it, and a large value is let go until shown again.
        flush();
        if (!m_pending && large() && release) {
            m_stale = true;
            release();
        }
    }
    return QObject::eventFilter(watched, event);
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

void TFieldLink::flush()
{
    if (m_pending && value)
        write(value());
}

void TFieldLink::discard()
{
    m_pending = false;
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

namespace {
std::pair<qsizetype, size_t> fingerprint(const QByteArray &value)
{
    return {value.size(), qHash(QByteArrayView(value))};
}
} // namespace

TDBMemo::TDBMemo(dac::DataSource *source, int field, QWidget *parent)
    : QPlainTextEdit(parent), m_link(new TFieldLink(source, field, this)),
      m_splice(new PlainTextSplice(document(), this))
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_link->load = [this] {
        const dac::Field *f = m_link->field();
        const QByteArray value = f ? f->AsBytes() : QByteArray(); // a large value is shared, not copied
        if (IsShownFromBeginning(value.size())) {
            showBeginning(value);
            return;
        }
        // The same value again (a save read back, a Refresh) keeps the cursor and the scroll.
        const auto print = fingerprint(value);
        if (m_edited || m_shown != print)
            setValue(value, print);
    };
    m_link->release = [this] {
        if (m_shown && m_shown->first == 0)
            return;
        setValue(QByteArray(), fingerprint(QByteArray()));
        m_shown.reset(); // nothing known is shown: the next load sets the value
    };
    m_link->value = [this] {
        const QByteArray v = m_splice->bytes();
        if (m_splice->changed())
            m_splice->follow(v); // from here on, changes count from what goes into the record
        if (!m_splice->notEditable().isEmpty() && v.isValidUtf8()) {
            // Typed breaks that join the bytes around them into one (a CR typed before
            // an LF) show differently once stored: show the value as it is stored.
            const int at = textCursor().position();
            setValue(v, fingerprint(v));
            QTextCursor cursor = textCursor();
            cursor.setPosition(qMin(at, document()->characterCount() - 1));
            setTextCursor(cursor);
        }
        m_shown = fingerprint(v);
        m_edited = false;
        return v;
    };
    connect(m_splice, &PlainTextSplice::refused, this, [this](const QString &message, int position) {
        m_refusing = true;
        // The document is in the middle of the change: take it back once that is over.
        QMetaObject::invokeMethod(this, [this, message, position] { undoRefused(message, position); },
                                  Qt::QueuedConnection);
    });
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_loading && !m_refusing) {
            m_edited = true;
            m_link->touch();
        }
    });
}

void TDBMemo::setValue(const QByteArray &utf8, std::pair<qsizetype, size_t> print)
{
    m_loading = true;
    const auto done = qScopeGuard([this] { m_loading = false; });
    setReadOnly(false);
    m_splice->show(utf8);
    moveCursor(QTextCursor::Start);
    m_shown = print;
    m_edited = false;
}

void TDBMemo::showBeginning(const QByteArray &value)
{
    const QByteArray beginning = TextBeginning(value).toByteArray();
    // Its size and the hash of what shows: the same again keeps the cursor and the scroll.
    const std::pair<qsizetype, size_t> print{value.size(), qHash(QByteArrayView(beginning))};
    if (isReadOnly() && m_shown == print)
        return;
    m_loading = true;
    const auto done = qScopeGuard([this] { m_loading = false; });
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_splice->show(beginning);
    m_splice->stop(); // nothing typed can reach the value
    moveCursor(QTextCursor::Start);
    m_shown = print;
    m_edited = false;
}

void TDBMemo::undoRefused(const QString &message, int position)
{
    {
        m_loading = true;
        const auto done = qScopeGuard([this] { m_loading = false; });
        // What was typed before stays: it is in the splice's bytes, and in the record once touched.
        const bool changed = m_splice->changed();
        const QByteArray value = m_splice->bytes();
        m_splice->show(value);
        if (changed)
            m_shown.reset(); // shows what is not yet stored
        QTextCursor cursor = textCursor();
        cursor.setPosition(qBound(0, position, document()->characterCount() - 1));
        setTextCursor(cursor);
        m_refusing = false;
    }
    ShowFailure(std::make_exception_ptr(DorvaneError(message)));
}

TDBRichEdit::TDBRichEdit(dac::DataSource *source, int field, QWidget *parent)
    : QTextEdit(parent), m_link(new TFieldLink(source, field, this)), m_plain(new PlainTextSplice(document(), this))
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setAcceptRichText(false);
    m_link->load = [this] {
        const dac::Field *f = m_link->field();
        const QByteArray value = f ? f->AsBytes() : QByteArray();
        if (IsShownFromBeginning(value.size())) {
            showBeginning(value);
            return;
        }
        // The record's document as shown already (a save read back, a Refresh): the
        // cursor and the scroll stay. Another record's document opens at its beginning.
        const int record = f ? f->query()->RecNo() : 0;
        if (m_rtf && m_refused.isEmpty() && record == m_record && m_rtf->source() == value)
            return;
        m_record = record;
        setValue(value);
    };
    m_link->release = [this] {
        m_loading = true;
        m_rtf.reset();
        m_plain->stop();
        clear();
        m_loading = false;
    };
    m_link->value = [this] { return m_rtf ? m_rtf->source() : m_plain->bytes(); };
    // The splice of plain text is connected first: it has taken the change, or refused it, when this runs.
    connect(document(), &QTextDocument::contentsChange, this, &TDBRichEdit::documentChange);
    connect(m_plain, &PlainTextSplice::refused, this, [this](const QString &message, int) { refuse(message); });
}

TDBRichEdit::~TDBRichEdit() = default;

void TDBRichEdit::setValue(const QByteArray &value)
{
    m_loading = true;
    const auto done = qScopeGuard([this] { m_loading = false; });
    m_refused.clear();
    setReadOnly(false);
    if (value.startsWith("{\\rtf")) {
        m_plain->stop();
        QTextDocument *doc = document();
        const bool undo = doc->isUndoRedoEnabled();
        doc->setUndoRedoEnabled(false); // the reading is not undone
        m_rtf = std::make_unique<RtfSplice>(value, doc);
        doc->setUndoRedoEnabled(undo);
    } else {
        m_rtf.reset();
        m_plain->show(value);
    }
    moveCursor(QTextCursor::Start); // a document opens at its beginning
}

void TDBRichEdit::showBeginning(const QByteArray &value)
{
    m_loading = true;
    const auto done = qScopeGuard([this] { m_loading = false; });
    m_refused.clear();
    m_rtf.reset();
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_plain->show(TextBeginning(value).toByteArray());
    m_plain->stop();
    moveCursor(QTextCursor::Start);
}

void TDBRichEdit::documentChange(int position, int removed, int added)
{
    if (m_loading || !m_refused.isEmpty())
        return;
    if (!m_rtf) {
        m_link->touch();
        return;
    }
    // A report may count the document's final block end as removed and added again,
    // or name more than changed; the splice takes only what differs.
    const QTextDocument *doc = document();
    const qsizetype shown = m_rtf->text().size();
    const qsizetype length = doc->characterCount() - 1;
    qsizetype at = std::clamp<qsizetype>(position, 0, shown);
    qsizetype gone = std::clamp<qsizetype>(removed, 0, shown - at);
    qsizetype come = std::clamp<qsizetype>(added, 0, std::max<qsizetype>(0, length - at));
    if (shown - gone + come != length) { // not a report of this change: compare it all
        at = 0;
        gone = shown;
        come = length;
    }
    QString now;
    now.reserve(come);
    for (qsizetype k = at; k < at + come; ++k)
        now += doc->characterAt(int(k));
    const QString why = m_rtf->replace(at, gone, now);
    if (!why.isEmpty()) {
        refuse(tr("%1. The change was undone.").arg(why));
        return;
    }
    m_link->touch();
}

void TDBRichEdit::refuse(const QString &message)
{
    if (!m_refused.isEmpty())
        return;
    m_refused = message;
    // Not from inside the document's change: undone at the end of the key press or paste, else soon after.
    QMetaObject::invokeMethod(this, &TDBRichEdit::undoRefused, Qt::QueuedConnection);
}

void TDBRichEdit::undoRefused()
{
    if (m_refused.isEmpty())
        return;
    const QString message = std::exchange(m_refused, QString());
    const int at = textCursor().position();
    {
        m_loading = true;
        const auto done = qScopeGuard([this] { m_loading = false; });
        QTextDocument *doc = document();
        const bool undo = doc->isUndoRedoEnabled();
        doc->setUndoRedoEnabled(false);
        if (m_rtf)
            m_rtf = std::make_unique<RtfSplice>(m_rtf->source(), doc);
        else
            m_plain->show(m_plain->bytes());
        doc->setUndoRedoEnabled(undo);
        QTextCursor cursor(doc);
        cursor.setPosition(qBound(0, at, doc->characterCount() - 1));
        setTextCursor(cursor);
    }
    ShowDefaultError(message);
}

bool TDBRichEdit::canInsertFromMimeData(const QMimeData *source) const
{
    return source->hasText();
}

void TDBRichEdit::insertFromMimeData(const QMimeData *source)
{
    // Formatting is taken as text; a picture copied with text is not text, so it is left out.
    if (source->hasText())
        insertPlainText(source->text().remove(QChar::ObjectReplacementCharacter));
    undoRefused();
}

void TDBRichEdit::keyPressEvent(QKeyEvent *event)
{
    QTextEdit::keyPressEvent(event);
    undoRefused();
}

void TDBRichEdit::inputMethodEvent(QInputMethodEvent *event)
{
    QTextEdit::inputMethodEvent(event);
    undoRefused();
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
