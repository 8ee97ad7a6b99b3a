/*
 * Turns the text typed and the column chosen into Changed signals, and the keys that lead out of
 * the text into Leave. The line edit and the combo box hold the whole state; text() and field()
 * read it back from them. Callers fill the columns with setColumns and put a filter on show with
 * showFilter; neither emits Changed, so a caller that needs the rows refreshed does that itself.
 * An event filter on the line edit sees its keys and focus before the line edit does.
 */
#include "widgets/FindBar.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QSignalBlocker>

TFindBar::TFindBar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("PanelFind"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(2, 2, 2, 2);
    auto *label = new QLabel(QStringLiteral("&Find:"), this);
    label->setObjectName(QStringLiteral("LabelFind"));
    m_text = new QLineEdit(this);
    m_text->setObjectName(QStringLiteral("EditFind"));
    m_text->setClearButtonEnabled(true);
    m_text->setPlaceholderText(QStringLiteral("Show only the records holding this text"));
    m_text->setToolTip(QStringLiteral("Find (Ctrl+F); Esc shows every record again"));
    label->setBuddy(m_text);
    m_fields = new QComboBox(this);
    m_fields->setObjectName(QStringLiteral("ComboBoxFindField"));
    m_fields->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_fields->setToolTip(QStringLiteral("The column the text is looked for in"));
    row->addWidget(label);
    row->addWidget(m_text, 1);
    row->addWidget(m_fields);
    m_text->installEventFilter(this);

    auto *find = new QShortcut(QKeySequence::Find, this);
    find->setObjectName(QStringLiteral("ShortcutFind"));
    find->setContext(Qt::WindowShortcut);
    connect(find, &QShortcut::activated, this, &TFindBar::focusText);
    connect(m_text, &QLineEdit::textChanged, this, [this] { Q_EMIT Changed(text(), field()); });
    connect(m_fields, &QComboBox::activated, this, [this] { Q_EMIT Changed(text(), field()); });
    // Leaves the bar disabled with "All columns" as the one entry, so field() has an item to read
    // from the start.
    setColumns({});
}

void TFindBar::setColumns(const std::vector<std::pair<int, QString>> &columns)
{
    // Only the line edit needs blocking: the combo box is connected through activated, which is
    // not emitted when code changes the index.
    const QSignalBlocker quiet(m_text);
    m_text->clear();
    m_fields->clear();
    m_fields->addItem(QStringLiteral("All columns"), -1);
    for (const auto &[field, title] : columns)
        m_fields->addItem(title, field);
    setEnabled(!columns.empty());
}

void TFindBar::showFilter(const QString &text, int field)
{
    const QSignalBlocker quiet(m_text);
    m_text->setText(text);
    // A field that is not listed falls back to entry 0, all columns.
    const int at = m_fields->findData(field);
    m_fields->setCurrentIndex(at < 0 ? 0 : at);
}

QString TFindBar::text() const
{
    return m_text->text();
}

int TFindBar::field() const
{
    return m_fields->currentData().toInt();
}

void TFindBar::focusText()
{
    if (!isEnabled())
        return;
    m_text->setFocus(Qt::ShortcutFocusReason);
    m_text->selectAll();
}

bool TFindBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_text && event->type() == QEvent::FocusIn)
        QMetaObject::invokeMethod(this, &TFindBar::Entered, Qt::QueuedConnection); // once the focus shows
    if (watched == m_text && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        // The first Esc empties the text and stays here, clear() sending Changed; a second one
        // finds it empty and leaves.
        if (key == Qt::Key_Escape && !m_text->text().isEmpty()) {
            m_text->clear(); // every record again
            return true;
        }
        if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Down) {
            Q_EMIT Leave();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
