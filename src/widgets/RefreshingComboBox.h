#pragma once

#include <QComboBox>

#include <functional>

// A list that reads its entries again whenever it is opened, or on F5, so that
// names made elsewhere meanwhile appear; the chosen entry stays chosen when it
// is still there. A name longer than the list is wide shows with an ellipsis.
class TRefreshingComboBox : public QComboBox
{
    Q_OBJECT
public:
    explicit TRefreshingComboBox(QWidget *parent = nullptr) : QComboBox(parent) {}
    // Gives the entries as they stand now; a failure leaves the list as it was.
    std::function<QStringList()> readEntries;
    // The chosen entry as the closed list draws it: whole, or shortened with an ellipsis.
    QString shownText() const;
    // Reads the entries again and keeps the chosen one (by its text) where it still is.
    void Refresh();
    void showPopup() override;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
};
