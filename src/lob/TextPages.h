#pragma once

#include <QByteArrayView>
#include <QString>

#include <functional>
#include <vector>

class QMenu;
class QPoint;
class QWidget;

namespace dac {
class DataSource;
class Field;
} // namespace dac

// The kinds of page a text panel holds, each saying which values it can show.
// A panel gets a page of every kind its column is offered; a record opens on
// the page that suits its value best, and a page that is not bound to the
// record shows the value when it comes to the front.
struct TextPageKind
{
    QString caption;    // the tab's text
    QString namePrefix; // the page's objectName is this followed by the column's name
    // Whether a column gets the page at all.
    std::function<bool(const dac::Field &field)> offered;
    // How well the page suits a value to open on it: 0 never, higher first.
    std::function<int(const dac::Field &field, QByteArrayView value)> preference;
    std::function<QWidget *(dac::DataSource *source, const dac::Field &field)> make;
    // Shows the current value; empty for pages bound to the record, which follow it themselves.
    std::function<void(QWidget *page, const dac::Field &field)> show;
    // The page's own items for the panel's menu (a new menu the caller owns), at a point of the page.
    std::function<QMenu *(QWidget *page, const QPoint &at)> menu;
};

// Every kind, in the order of the tabs.
const std::vector<TextPageKind> &TextPageKinds();
