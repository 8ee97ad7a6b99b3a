#include "widgets/CellPickers.h"

#include <QAction>
#include <QCalendarWidget>
#include <QFrame>
#include <QKeyEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// A small calendar page in the palette's text colour, the same under every icon theme.
QIcon calendarIcon(const QPalette &palette, int size, qreal ratio)
{
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = palette.color(QPalette::Text);
    const qreal s = size / 16.0;
    p.setPen(QPen(ink, 1.2 * s));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(1.5 * s, 2.5 * s, 13 * s, 12 * s), 1.5 * s, 1.5 * s);
    p.fillRect(QRectF(1.5 * s, 2.5 * s, 13 * s, 3 * s), ink);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    for (int row = 0; row < 2; ++row)
        for (int col = 0; col < 3; ++col)
            p.drawRect(QRectF((3.8 + col * 3.4) * s, (7.5 + row * 3.3) * s, 2 * s, 2 * s));
    p.end();
    return QIcon(pixmap);
}

// The date at the start of a typed value ("2024-02-29 10:00:00"), and where it ends.
const QRegularExpression &datePart()
{
    static const QRegularExpression re(QStringLiteral("^\\s*(\\d{1,4})-(\\d{1,2})-(\\d{1,2})"));
    return re;
}

} // namespace

// ---- TEnumPicker ------------------------------------------------------------

TEnumPicker::TEnumPicker(const QStringList &names, QWidget *parent) : QComboBox(parent), m_names(names)
{
    setObjectName(QStringLiteral("EnumPicker"));
    setFrame(false);
    setMaxVisibleItems(20);
    addItems(names);
    setCurrentIndex(-1);
    connect(this, &QComboBox::activated, this, [this] {
        m_chosen = true;
        Q_EMIT picked();
    });
}

void TEnumPicker::setValue(const std::optional<QString> &value)
{
    // Nothing chosen for NULL: the first name is not offered as if it were the value.
    setPlaceholderText(value ? *value : QStringLiteral("NULL"));
    setCurrentIndex(value ? int(m_names.indexOf(*value)) : -1);
}

QString TEnumPicker::value() const
{
    const int at = currentIndex();
    return at >= 0 && at < m_names.size() ? m_names.at(at) : QString();
}

void TEnumPicker::showPopup()
{
    // Each name whole, however narrow the column is.
    const int room = view()->sizeHintForColumn(0) + style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view())
                     + 2 * view()->frameWidth() + 8;
    view()->setMinimumWidth(qMin(room, screen()->availableGeometry().width()));
    QComboBox::showPopup();
}

// ---- TSetPicker -------------------------------------------------------------

TSetPicker::TSetPicker(const QStringList &names, QWidget *parent) : QListWidget(parent)
{
    setObjectName(QStringLiteral("SetPicker"));
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setAutoFillBackground(true);
    // Lines a little taller than the text, so that the boxes do not touch.
    const int box = style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this);
    const int line = qMax(fontMetrics().height(), style()->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, this)) + 4;
    for (const QString &name : names) {
        auto *item = new QListWidgetItem(name, this);
        // Toggled here, by a click anywhere on its line, not only on the box.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        item->setCheckState(Qt::Unchecked);
        item->setSizeHint(QSize(fontMetrics().horizontalAdvance(name) + box + 16, line));
    }
    setCurrentRow(0);
    connect(this, &QListWidget::itemClicked, this, &TSetPicker::toggle);
}

void TSetPicker::setValue(const std::optional<QString> &value)
{
    // A stored value names its members once each, joined by ",", which no name holds.
    const QStringList members = value && !value->isEmpty() ? value->split(u',') : QStringList();
    for (int i = 0; i < count(); ++i)
        item(i)->setCheckState(members.contains(item(i)->text()) ? Qt::Checked : Qt::Unchecked);
}

QString TSetPicker::value() const
{
    QStringList checked;
    for (int i = 0; i < count(); ++i)
        if (item(i)->checkState() == Qt::Checked)
            checked << item(i)->text();
    return checked.join(u',');
}

void TSetPicker::toggle(QListWidgetItem *item)
{
    if (!item)
        return;
    item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    m_changed = true;
    Q_EMIT picked();
}

void TSetPicker::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Select) && event->modifiers() == Qt::NoModifier) {
        toggle(currentItem());
        return;
    }
    QListWidget::keyPressEvent(event);
    // At either end of the list these would go on to the grid and move it to another cell.
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        event->accept();
        break;
    default:
        break;
    }
}

QSize TSetPicker::sizeHint() const
{
    const int frame = 2 * frameWidth();
    int width = 0;
    int height = 0;
    for (int i = 0; i < count(); ++i) {
        width = qMax(width, item(i)->sizeHint().width());
        height += item(i)->sizeHint().height();
    }
    return {width + frame + 8, qMax(height, fontMetrics().height()) + frame};
}

// ---- TDatePicker ------------------------------------------------------------

TDatePicker::TDatePicker(bool withTime, QWidget *parent) : QLineEdit(parent), m_withTime(withTime)
{
    setObjectName(QStringLiteral("DatePicker"));
    setFrame(false);
    const int icon = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    QAction *open = addAction(calendarIcon(palette(), icon, devicePixelRatioF()), QLineEdit::TrailingPosition);
    open->setObjectName(QStringLiteral("DatePickerButton"));
    open->setToolTip(QStringLiteral("Calendar (Alt+Down)"));
    connect(open, &QAction::triggered, this, &TDatePicker::ShowCalendar);
}

int TDatePicker::Height() const
{
    return style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this) + 4;
}

int TDatePicker::WidthFor(int chars) const
{
    // The text, the line's own margins and the button's place beside it.
    const int icon = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    return fontMetrics().horizontalAdvance(QString(chars, u'0')) + icon + icon / 4 + 6 + 10;
}

void TDatePicker::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_F4 || (event->key() == Qt::Key_Down && (event->modifiers() & Qt::AltModifier))) {
        ShowCalendar();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void TDatePicker::ShowCalendar()
{
    if (!m_popup) {
        // A child of the editor: the grid sees the focus stay within its cell's editor.
        auto *popup = new QFrame(this, Qt::Popup);
        popup->setObjectName(QStringLiteral("DatePickerPopup"));
        popup->setFrameShape(QFrame::StyledPanel);
        auto *layout = new QVBoxLayout(popup);
        layout->setContentsMargins(1, 1, 1, 1);
        m_calendar = new QCalendarWidget(popup);
        m_calendar->setObjectName(QStringLiteral("DatePickerCalendar"));
        m_calendar->setDateRange(QDate(1, 1, 1), QDate(9999, 12, 31));
        layout->addWidget(m_calendar);
        connect(m_calendar, &QCalendarWidget::clicked, this, &TDatePicker::pick);
        connect(m_calendar, &QCalendarWidget::activated, this, &TDatePicker::pick);
        m_popup = popup;
    }
    const QRegularExpressionMatch typed = datePart().match(text());
    const QDate at = typed.hasMatch() ? QDate(typed.captured(1).toInt(), typed.captured(2).toInt(),
                                              typed.captured(3).toInt())
                                      : QDate();
    m_calendar->setSelectedDate(at.isValid() ? at : QDate::currentDate());
    // Below the cell, or above it when the screen ends first.
    const QSize size = m_popup->sizeHint();
    const QRect screen = this->screen()->availableGeometry();
    QPoint place = mapToGlobal(QPoint(0, height()));
    if (place.y() + size.height() > screen.bottom() + 1)
        place.setY(mapToGlobal(QPoint(0, 0)).y() - size.height());
    place.setX(qBound(screen.left(), place.x(), qMax(screen.left(), screen.right() + 1 - size.width())));
    place.setY(qMax(screen.top(), place.y()));
    m_popup->setGeometry(QRect(place, size));
    m_calendar->setFocus();
    m_popup->show();
}

void TDatePicker::pick(QDate date)
{
    m_popup->hide();
    if (!date.isValid())
        return;
    const QString typed = text();
    const QRegularExpressionMatch part = datePart().match(typed);
    QString rest;
    if (part.hasMatch())
        rest = typed.mid(part.capturedEnd()); // the time as typed, to the last digit of its fraction
    else if (m_withTime)
        rest = u' ' + (typed.trimmed().isEmpty() ? QStringLiteral("00:00:00") : typed.trimmed());
    const QString value = QString::asprintf("%04d-%02d-%02d", date.year(), date.month(), date.day()) + rest;
    if (value == typed)
        return; // the date it had: nothing changes
    setText(value);
    setModified(true);
    Q_EMIT picked();
}
