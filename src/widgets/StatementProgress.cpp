#include "widgets/StatementProgress.h"

#include "dac/Connection.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

namespace {

// Input that could start something on the busy session.
bool isInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
        return true;
    default:
        return false;
    }
}

// Typing, as opposed to a command: text and the keys that edit it. Commands
// (Ctrl, Alt, function keys, Enter, Esc) are not kept: they could start the
// same work twice.
bool isTyping(const QKeyEvent *key)
{
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    switch (key->key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Home:
    case Qt::Key_End:
        return true;
    default:
        break;
    }
    const QString text = key->text();
    return !text.isEmpty() && text.at(0).isPrint();
}

bool inside(const QObject *object, const QWidget *window)
{
    for (; object && window; object = object->parent())
        if (object == window)
            return true;
    return false;
}

QString elapsedText(qint64 ms)
{
    const qint64 s = ms / 1000;
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

QString ByteSizeText(qint64 bytes)
{
    const QLocale locale;
    if (bytes < 1024)
        return QStringLiteral("%1 bytes").arg(locale.toString(bytes));
    static const char *const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    double size = double(bytes) / 1024;
    int unit = 0;
    for (; size >= 1024 && unit < 3; ++unit)
        size /= 1024;
    return QStringLiteral("%1 %2").arg(locale.toString(size, 'f', 1), QLatin1String(kUnits[unit]));
}

TStatementProgress::TStatementProgress(dac::Connection *connection, QWidget *window)
    : QDialog(window), m_connection(connection)
{
    setObjectName(QStringLiteral("StatementProgress"));
    setWindowTitle(QStringLiteral("Dorvane"));
    setModal(false);
    // The focus stays where the user types: keys typed meanwhile are kept for
    // that widget (and Esc, wherever it is pressed, cancels).
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowFlag(Qt::WindowDoesNotAcceptFocus);
    auto *column = new QVBoxLayout(this);
    m_what = new QLabel(this);
    m_what->setObjectName(QStringLiteral("LabelProgressWhat"));
    m_amount = new QLabel(this);
    m_amount->setObjectName(QStringLiteral("LabelProgressAmount"));
    m_waiting = new QLabel(this);
    m_waiting->setObjectName(QStringLiteral("LabelProgressWaiting"));
    m_waiting->setWordWrap(true);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("ProgressBarStatement"));
    m_bar->setTextVisible(false);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("ButtonCancelStatement"));
    m_cancel->setToolTip(QStringLiteral("Asks the server to stop (Esc)"));
    column->addWidget(m_what);
    column->addWidget(m_amount);
    column->addWidget(m_waiting);
    column->addWidget(m_bar);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    column->addLayout(buttons);
    setMinimumWidth(fontMetrics().averageCharWidth() * 60);

    m_timer = new QTimer(this);
    m_timer->setInterval(100);
    connect(m_timer, &QTimer::timeout, this, &TStatementProgress::tick);
    connect(m_cancel, &QPushButton::clicked, this, &TStatementProgress::cancel);
    connect(connection, &dac::Connection::WorkStarted, this, &TStatementProgress::started);
    connect(connection, &dac::Connection::WorkFinished, this, &TStatementProgress::finished);
    connect(connection, &dac::Connection::WorkProgress, this, [this] {
        if (isVisible())
            refresh();
    });
}

void TStatementProgress::started()
{
    if (!m_filtering) {
        qApp->installEventFilter(this);
        m_filtering = true;
    }
    m_timer->start();
}

void TStatementProgress::finished()
{
    m_timer->stop();
    if (m_filtering) {
        qApp->removeEventFilter(this);
        m_filtering = false;
    }
    const bool wasShown = isVisible();
    hide();
    if (wasShown) {
        QWidget *active = QApplication::activeWindow();
        if (m_activeBefore && (!active || active == this))
            m_activeBefore->activateWindow();
        if (m_focusBefore && m_focusBefore->window() == m_activeBefore)
            m_focusBefore->setFocus(Qt::OtherFocusReason);
    }
    m_activeBefore = nullptr;
    m_focusBefore = nullptr;
    if (!m_keys.empty())
        replayKeys();
}

void TStatementProgress::replayKeys()
{
    // Posted, not sent: keys the user types from now on come after them, and a
    // key that starts work again finds the rest held back again, in order.
    std::vector<KeptKey> keys;
    keys.swap(m_keys);
    for (KeptKey &k : keys)
        if (k.target)
            QCoreApplication::postEvent(k.target, k.event.release());
}

void TStatementProgress::tick()
{
    if (!m_connection->Working())
        return finished();
    // A question asked in the middle of the work (a conflict, a confirmation) has the floor.
    QWidget *modal = QApplication::activeModalWidget();
    if (modal && modal != this) {
        hide();
        return;
    }
    if (m_connection->WorkTime() < kShowAfterMs || !m_connection->Waiting())
        return;
    refresh();
    if (!isVisible()) {
        // Where the user was: a platform that activates the window anyway gives it back when it goes.
        m_activeBefore = QApplication::activeWindow();
        m_focusBefore = QApplication::focusWidget();
        if (QWidget *owner = parentWidget())
            move(owner->frameGeometry().center() - QPoint(sizeHint().width() / 2, sizeHint().height() / 2));
        show();
        raise();
        repaint(); // painted now, not when the event loop next has time
    }
}

void TStatementProgress::refresh()
{
    const dac::Connection::Activity &a = m_connection->CurrentActivity();
    const QString what = a.what.isEmpty() ? QStringLiteral("Working") : a.what;
    m_what->setText(QStringLiteral("%1… %2").arg(what, elapsedText(m_connection->WorkTime())));
    const QLocale locale;
    QString amount;
    if (a.totalBytes > 0) {
        amount = QStringLiteral("%1 of %2 sent").arg(ByteSizeText(a.bytes), ByteSizeText(a.totalBytes));
        m_bar->setRange(0, 1000);
        m_bar->setValue(int(std::clamp<qint64>(a.bytes * 1000 / a.totalBytes, 0, 1000)));
    } else {
        if (a.rows > 0)
            amount = QStringLiteral("%1 rows read (%2)").arg(locale.toString(a.rows), ByteSizeText(a.bytes));
        m_bar->setRange(0, 0); // how much is left is not known
    }
    const bool grew = m_amount->isHidden() == !amount.isEmpty() || m_waiting->isHidden() == !a.waitingFor.isEmpty();
    m_amount->setText(amount);
    m_amount->setVisible(!amount.isEmpty());
    m_waiting->setText(a.waitingFor);
    m_waiting->setVisible(!a.waitingFor.isEmpty());
    if (grew)
        adjustSize(); // a line came or went: the window fits its text again
    m_cancel->setEnabled(a.cancellable && !a.cancelling);
    m_cancel->setText(a.cancelling ? QStringLiteral("Cancelling…") : QStringLiteral("Cancel"));
}

void TStatementProgress::cancel()
{
    m_connection->Cancel();
    if (isVisible())
        refresh();
}

bool TStatementProgress::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_connection->Working() || !isInput(event->type()) || watched->isWindowType())
        return false;
    // Typing that reaches this window because it took the focus belongs where the user was typing.
    if (inside(watched, this)) {
        auto *key = event->type() == QEvent::KeyPress ? static_cast<QKeyEvent *>(event) : nullptr;
        if (!key || key->key() == Qt::Key_Escape || !isTyping(key) || !m_focusBefore)
            return false;
        m_keys.push_back({m_focusBefore.data(), std::unique_ptr<QKeyEvent>(key->clone())});
        return true;
    }
    QWidget *modal = QApplication::activeModalWidget();
    if (modal && inside(watched, modal))
        return false;
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Escape)
            cancel();
        else if (isTyping(key))
            m_keys.push_back({watched, std::unique_ptr<QKeyEvent>(key->clone())});
    }
    return true; // kept away from the rest while the session is busy
}

void TStatementProgress::closeEvent(QCloseEvent *event)
{
    cancel();
    event->ignore(); // it goes when the work has stopped
}

void TStatementProgress::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape)
        cancel(); // not QDialog's reject, which would only hide the window
    else
        QDialog::keyPressEvent(event);
}
