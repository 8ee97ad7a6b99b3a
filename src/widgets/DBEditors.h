#pragma once

#include <QPlainTextEdit>
#include <QTextBrowser>
#include <QTextEdit>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class PlainTextSplice;

namespace dac {
class DataSource;
class Field;
} // namespace dac

// What the data-aware editors share: the bound field, reloading on every
// record or data change, writing the user's changes into the field.
class TFieldLink : public QObject
{
    Q_OBJECT
public:
    // Bound by the field's position in the result: names may repeat in one.
    TFieldLink(dac::DataSource *source, int field, QWidget *editor);

    dac::Field *field() const; // null while no result is open
    // Puts the record into editing and sets the field; a refused value is shown and the stored one loaded again.
    void write(const QByteArray &value);
    // The user changed the editor: the record goes into editing now, and the editor's
    // value goes into the field when the record is saved or left (a keystroke costs
    // the same whatever the value's size).
    void touch();

    std::function<void()> load;
    std::function<QByteArray()> value; // the editor's value, asked for when the record is saved
    std::function<void()> release;     // lets go of a value not shown (a page behind another)
    // Loads the value now, or, when it is large and the editor hidden (a page behind
    // another), once it is shown. Until then, or until shown, the editor is empty.
    void start();
    // A command is about to read the record's value: what was typed goes into it now.
    void flush();
    // The record's value is being replaced whole: what was typed and is not yet in
    // it is dropped, so that the save does not put it back over the new value.
    void discard();

protected:
    // A page behind another loads its value when it comes to the front, not on every
    // change: a large value is read into one editor at a time.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void reload();
    bool large() const;

    // Puts the record into editing and applies the change; a failure is shown and the stored value loaded again.
    void change(const std::function<void(dac::Field &)> &apply);

    dac::DataSource *m_source;
    int m_field;
    bool m_writing = false;
    bool m_pending = false; // changed in the editor, not yet in the record
    bool m_stale = true;    // not loaded since the value changed: loads when shown or started
};

// A plain text editor bound to a text field of the data source. Typing changes
// the stored bytes only where the user typed (PlainTextSplice). A value larger
// than kLargestEditableText shows its beginning, read-only.
class TDBMemo : public QPlainTextEdit
{
    Q_OBJECT
public:
    TDBMemo(dac::DataSource *source, int field, QWidget *parent = nullptr);
    TFieldLink *link() const { return m_link; }

private:
    // Shows `utf8`, whose size and hash (worked out once by the caller) are `print`.
    void setValue(const QByteArray &utf8, std::pair<qsizetype, size_t> print);
    // Shows a value too large to edit: its beginning, read-only.
    void showBeginning(const QByteArray &value);
    // Shows the value as it stood before a change that could not be stored exactly, and says why.
    void undoRefused(const QString &message, int position);

    TFieldLink *m_link;
    PlainTextSplice *m_splice;
    bool m_refusing = false; // a refused change waits to be taken back
    bool m_loading = false;
    bool m_edited = false; // typed into since the value was loaded or written
    std::optional<std::pair<qsizetype, size_t>> m_shown; // size and hash of the value shown
};

class RtfSplice;

// A rich-text editor bound to a text field holding RTF; plain values show as text.
// What is typed changes the stored value in place: in an RTF document only the
// text tokens where the text changed, in a plain value only the typed characters.
// A change that cannot be made in place is undone and the user told why.
class TDBRichEdit : public QTextEdit
{
    Q_OBJECT
public:
    TDBRichEdit(dac::DataSource *source, int field, QWidget *parent = nullptr);
    ~TDBRichEdit() override;
    TFieldLink *link() const { return m_link; }

protected:
    // Pasted and dropped formatting is taken as text.
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;

private:
    void setValue(const QByteArray &value);
    // Shows a value too large to edit: its beginning as plain text, read-only.
    void showBeginning(const QByteArray &value);
    void documentChange(int position, int removed, int added);
    void refuse(const QString &message);
    // Shows the stored value again after a change that was refused, and says why.
    void undoRefused();

    TFieldLink *m_link;
    bool m_loading = false;
    std::unique_ptr<RtfSplice> m_rtf; // the value, while it is an RTF document
    PlainTextSplice *m_plain;         // the value, while it is plain text
    QString m_refused; // why the last change cannot be kept, until it is undone
    int m_record = 0;  // the record whose value was loaded last
};

// Renders HTML; runs no script, loads nothing and follows no link by itself.
class THtmlView : public QTextBrowser
{
    Q_OBJECT
public:
    explicit THtmlView(QWidget *parent = nullptr);
    QVariant loadResource(int type, const QUrl &name) override;
};
