#pragma once

#include <QWidget>

#include <utility>
#include <vector>

class QComboBox;
class QLineEdit;

// The field above the grid that shows only the records holding a text, and the
// choice of the column it looks in. Ctrl+F anywhere in the window comes here.
class TFindBar : public QWidget
{
    Q_OBJECT
public:
    explicit TFindBar(QWidget *parent);

    // The columns to choose from (field number and title), "All columns" first;
    // the text is emptied. Without columns the bar is disabled.
    void setColumns(const std::vector<std::pair<int, QString>> &columns);
    // Shows a text and column without asking again for them.
    void showFilter(const QString &text, int field);
    QString text() const;
    int field() const; // -1: all columns
    void focusText();

Q_SIGNALS:
    void Changed(const QString &text, int field);
    // Enter, Down or Esc on an empty text: the user goes back to the rows.
    void Leave();
    // The user came to the text field: a good moment to get ready for the keys to come.
    void Entered();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QLineEdit *m_text;
    QComboBox *m_fields;
};
