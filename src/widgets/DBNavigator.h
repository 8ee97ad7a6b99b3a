#pragma once

#include <QWidget>

#include <exception>
#include <functional>
#include <vector>

class QToolButton;

namespace dac {
class DataSource;
}

// The record navigator: First, Prior, Next, Last, Insert, Delete, Edit,
// Save, Cancel and Refresh on the data source it is bound to. Its buttons
// take no focus, so an edit in the grid stays open while one is clicked.
class TDBNavigator : public QWidget
{
    Q_OBJECT
public:
    enum Button { nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh };

    explicit TDBNavigator(QWidget *parent = nullptr);

    void setDataSource(dac::DataSource *source);
    QToolButton *button(Button which) const { return m_buttons.at(size_t(which)); }
    void click(Button which);
    // Asks before a delete: the table to delete from (as Query::Delete takes it), or -2 for no.
    std::function<int()> confirmDelete;

    void updateButtons();

Q_SIGNALS:
    // A button did its work (or failed): the user goes on in the grid.
    void Clicked(Button which);

private:
    dac::DataSource *m_source = nullptr;
    std::vector<QToolButton *> m_buttons;
};
