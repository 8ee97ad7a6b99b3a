#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <utility>

class QMenu;
class QObject;
class QPoint;
class QWidget;

namespace dac {
class Field;
} // namespace dac

// One page of a text panel, whatever widget shows it. The panel and its
// commands ask a page only this, so that a new kind of page needs nothing of
// them, and a command on the panel's value reaches every page alike.
class TViewerPage
{
public:
    virtual ~TViewerPage() = default;
    TViewerPage(const TViewerPage &) = delete;
    TViewerPage &operator=(const TViewerPage &) = delete;

    // The page's widget: owned by the panel's tabs once added, by the caller until then.
    QWidget *widget() const { return m_widget; }
    const QString &caption() const { return m_caption; } // the tab's text

    // How well the page suits a value to open on it: 0 never, higher first.
    virtual int preference(const dac::Field &field, QByteArrayView value) const = 0;
    // Shows the record's current value; a page bound to the record follows it by itself.
    virtual void show(const dac::Field &field) = 0;
    // Whether nothing can be typed on the page now (a view, or a value shown only from its beginning).
    virtual bool isReadOnly() const = 0;
    // The page's value with what was typed, as the record stores it: what flush puts
    // into the record. Asking starts the page's next changes from it, as a save does.
    // A page that is never edited has none.
    virtual QByteArray value() = 0;
    // A command is about to read the record's value: what was typed goes into it now.
    virtual void flush() = 0;
    // The record's value is being replaced whole: what was typed is dropped, so that
    // the save does not put it back over the new value.
    virtual void discard() = 0;
    // The page's own items for the panel's menu, at a point of the page: a new menu the caller owns.
    virtual QMenu *createMenu(const QPoint &at) = 0;
    // Tells `tell` what the page says of the place under the mouse (a link's address),
    // for as long as `receiver` lives; most pages say nothing.
    virtual void onStatusText(QObject *receiver, std::function<void(const QString &text)> tell)
    {
        (void)receiver, (void)tell;
    }

protected:
    TViewerPage(QWidget *widget, QString caption) : m_widget(widget), m_caption(std::move(caption)) {}

private:
    QWidget *m_widget;
    QString m_caption;
};
