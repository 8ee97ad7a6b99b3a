#include "widgets/RefreshingComboBox.h"

#include "widgets/Failures.h"

#include <QKeyEvent>
#include <QSignalBlocker>
#include <QStyleOptionComboBox>
#include <QStylePainter>

QString TRefreshingComboBox::shownText() const
{
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    // Names often share their beginning (information_schema, performance_schema): the end stays in sight.
    return fontMetrics().elidedText(currentText(), Qt::ElideMiddle, field.width());
}

void TRefreshingComboBox::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    option.currentText = shownText();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

void TRefreshingComboBox::Refresh()
{
    if (!readEntries)
        return;
    const QStringList entries = readEntries();
    QStringList shown;
    for (int i = 0; i < count(); ++i)
        shown << itemText(i);
    if (entries == shown)
        return;
    const QString chosen = currentIndex() >= 0 ? currentText() : QString();
    // Not a choice of the user's: nothing reacts to the list being filled again.
    const QSignalBlocker quiet(this);
    clear();
    addItems(entries);
    setCurrentIndex(chosen.isEmpty() ? -1 : findText(chosen));
}

void TRefreshingComboBox::showPopup()
{
    Guarded([this] { Refresh(); }); // a failure is shown, and the list opens as it was
    QComboBox::showPopup();
}

bool TRefreshingComboBox::event(QEvent *event)
{
    // F5 belongs to the list while it has the focus, not to the window's Refresh.
    if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent *>(event)->key() == Qt::Key_F5) {
        event->accept();
        return true;
    }
    return QComboBox::event(event);
}

void TRefreshingComboBox::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_F5) {
        Guarded([this] { Refresh(); });
        return;
    }
    QComboBox::keyPressEvent(event);
}
