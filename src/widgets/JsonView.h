#pragma once

#include <QByteArrayView>
#include <QWidget>

class JsonTree;
class QLabel;
class QPlainTextEdit;
class QSplitter;
class QTreeView;
class TJsonModel;

// A read-only page for a JSON value: its values as a tree (key, value, type;
// objects and arrays fold and tell their member count) beside the document
// indented, both showing exactly what the document holds. Text that is no
// JSON shows as it is, with the parser's message and the place it stopped
// selected.
class TJsonView : public QWidget
{
    Q_OBJECT
public:
    // Rows opened at first: whole levels of the tree while they fit.
    static constexpr int kOpenRows = 200;

    explicit TJsonView(QWidget *parent = nullptr);

    void setJson(QByteArrayView utf8);
    // Shows nothing, and no error either.
    void clear();
    bool isValid() const;
    // The parser's message and where it stopped; empty for a valid document.
    QString errorText() const;
    const JsonTree &document() const;
    // Whether a text value should get this page: its first character past
    // blanks opens an object or an array. It reads no further.
    static bool looksLikeJson(QByteArrayView utf8);

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void showDocument();
    void showText();
    void showFailure();
    void openFirstLevels();

    TJsonModel *m_model;
    QLabel *m_error;
    QLabel *m_note;
    QSplitter *m_split;
    QTreeView *m_tree;
    QPlainTextEdit *m_text;
    bool m_textDue = false; // the text is laid out when first seen, not for each value shown
};
