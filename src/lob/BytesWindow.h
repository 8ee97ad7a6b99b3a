#pragma once

#include <QWidget>

class QLabel;
class THexView;

namespace dac {
class Field;
class Query;
} // namespace dac

// The bytes of a binary column's value in a window of their own, following the
// current record: headers and magic numbers read without a file or another program.
class TBytesWindow : public QWidget
{
    Q_OBJECT
public:
    TBytesWindow(dac::Query *query, int field, QWidget *parent);
    // Shows the current record's value.
    void Follow();
    THexView *view() const { return m_view; }

private:
    dac::Query *m_query;
    int m_field;
    QString m_column;
    QLabel *m_record;
    THexView *m_view;
};
