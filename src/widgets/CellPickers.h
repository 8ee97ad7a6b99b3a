#pragma once

#include <QComboBox>
#include <QDate>
#include <QLineEdit>
#include <QListWidget>

#include <optional>

class QCalendarWidget;

// The grid's editors for cells whose values come from a list or a calendar.
// Each tells whether the user chose anything: one opened and left alone writes nothing.

// An ENUM cell: one name of the column's list, or none for NULL.
class TEnumPicker : public QComboBox
{
    Q_OBJECT
public:
    TEnumPicker(const QStringList &names, QWidget *parent);
    // Shows the value's name chosen; NULL, or a value not in the list, shows none.
    void setValue(const std::optional<QString> &value);
    // The chosen name exactly as the column declares it; empty when none is.
    QString value() const;
    bool chosen() const { return m_chosen; }
    void showPopup() override;

Q_SIGNALS:
    void picked(); // the user chose a name

private:
    QStringList m_names;
    bool m_chosen = false;
};

// A SET cell: a list of the column's names, each with a check box. A click on a
// name or Space toggles it.
class TSetPicker : public QListWidget
{
    Q_OBJECT
public:
    TSetPicker(const QStringList &names, QWidget *parent);
    // Checks the value's names; NULL checks none.
    void setValue(const std::optional<QString> &value);
    // The checked names joined by "," in the column's order, as the server stores them.
    QString value() const;
    bool changed() const { return m_changed; }
    // Room for every name without a scroll bar.
    QSize sizeHint() const override;

Q_SIGNALS:
    void picked(); // the user checked or cleared a name

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void toggle(QListWidgetItem *item);
    bool m_changed = false;
};

// A DATE, DATETIME or TIMESTAMP cell: the value is typed as the grid shows it,
// and a button (or Alt+Down, F4) offers a calendar whose pick replaces the date
// and keeps whatever follows it (the time, its fraction) as typed.
class TDatePicker : public QLineEdit
{
    Q_OBJECT
public:
    // withTime: a date and a time (DATETIME, TIMESTAMP).
    TDatePicker(bool withTime, QWidget *parent);
    // Opens the calendar at the date typed, or today when none is.
    void ShowCalendar();
    // The calendar's popup, made when first opened.
    QWidget *CalendarPopup() const { return m_popup; }
    // Width for `chars` characters of value beside the calendar button.
    int WidthFor(int chars) const;
    // The least height that shows the calendar button whole.
    int Height() const;

Q_SIGNALS:
    void picked(); // a date was taken from the calendar

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void pick(QDate date);
    bool m_withTime;
    QWidget *m_popup = nullptr;
    QCalendarWidget *m_calendar = nullptr;
};
