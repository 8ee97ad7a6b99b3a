/*
 * Opens and closes a database session from a small form. An edit of the host recolours its field
 * and so enables or disables the button; a click closes an open session or reads the database
 * names, and the connection calls back into the handlers here on the way. The handler that runs
 * before connecting copies the fields into the connection; those that run after a change of state
 * switch the button's text, lock or unlock the fields and emit the session signals. Whether a
 * session is open is not stored here but asked of the connection each time.
 */
#include "connection/ConnectionPanel.h"

#include "common/FUNC_PROC_U.h"
#include "connection/HostValidation.h"
#include "dac/Connection.h"
#include "dac/Query.h"
#include "platform/Memory.h"
#include "platform/Settings.h"
#include "widgets/DesignedForm.h"
#include "widgets/Failures.h"
#include "widgets/Prompter.h"
#include "widgets/Sounds.h"

#include <QApplication>
#include <QCompleter>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>

namespace {

// Password fields show every character as "*".
class StarPasswordStyle : public QProxyStyle
{
public:
    // The hint's value is a character code, so returning '*' sets the mask; other hints go on to
    // the base style.
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return '*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

TConnectionPanel::TConnectionPanel(dac::Connection *connection, dac::Table *table, QGroupBox *box, QObject *parent)
    : QObject(parent), m_connection(connection), m_table(table)
{
    setObjectName(QStringLiteral("ConnectionPanel"));
    m_connectButton = Place(new QPushButton(QStringLiteral("Connect"), box), "BitBtnImport", 25, 25, 90, 25);
    m_connectButton->setEnabled(false);

    m_host = Place(new QLineEdit(box), "EditHost", 194, 27, 110, 21);
    PlaceLabel(box, "Label2", QStringLiteral("Host:"), 141, 30, m_host);
    m_username = Place(new QLineEdit(box), "EditUsername", 375, 28, 110, 21);
    PlaceLabel(box, "Label3", QStringLiteral("Username:"), 317, 30, m_username);
    m_password = Place(new QLineEdit(box), "EditPassword", 555, 28, 110, 21);
    PlaceLabel(box, "Label4", QStringLiteral("Password:"), 499, 30, m_password);
    m_password->setEchoMode(QLineEdit::Password);
    // setStyle does not take ownership, so the style is made a child of the field and is deleted
    // with it.
    auto *stars = new StarPasswordStyle;
    stars->setParent(m_password);
    m_password->setStyle(stars);
    m_port = Place(new QLineEdit(QStringLiteral("3306"), box), "EditPort", 702, 27, 43, 21);
    PlaceLabel(box, "Label5", QStringLiteral("Port:"), 672, 29, m_port);
    m_port->setMaxLength(5);
    m_port->installEventFilter(this);

    connect(m_connectButton, &QPushButton::clicked, this, [this] { Guarded([this] { BitBtnImportClick(); }); });
    connect(m_host, &QLineEdit::textChanged, this, [this] { Guarded([this] { EditHostChange(); }); });
    RestoreRecent(); // after the host field's check is wired: a restored host enables Connect
    // Enter in a field connects, as it does on the focused button.
    m_connectButton->setAutoDefault(true);
    for (QLineEdit *edit : {m_host, m_username, m_password, m_port})
        connect(edit, &QLineEdit::returnPressed, this, [this] {
            // The button toggles the session, so without the Connected() test Enter could close an
            // open one.
            if (m_connectButton->isEnabled() && !m_connection->Connected())
                m_connectButton->click();
        });

    // The connection's events run inside its calls: their failures reach the caller.
    m_connection->BeforeConnect = [this] { KoConnectionBeforeConnect(); };
    m_connection->AfterConnect = [this] { KoConnectionAfterConnect(); };
    m_connection->AfterDisconnect = [this] { KoConnectionAfterDisconnect(); };
    m_connection->OnConnectionLost = [this](QObject *component, dac::ConnLostCause cause, dac::RetryMode &mode) {
        KoConnectionConnectionLost(component, cause, mode);
    };
}

bool TConnectionPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_port && event->type() == QEvent::KeyPress) {
        // Only a typed character is filtered: Tab, moves, Delete and shortcuts work as in any field.
        auto *key = static_cast<QKeyEvent *>(event);
        // Stays null for keys that need no check, which then go on to the field. Backspace is
        // passed as character 8 whatever its text. EditPortKeyPress nulls a refused character: "7"
        // comes back unchanged and reaches the field, "a" comes back null and the event is
        // swallowed.
        QChar typed;
        const bool shortcut = key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
        if (key->key() == Qt::Key_Backspace)
            typed = QChar(8);
        else if (!shortcut && !key->text().isEmpty() && key->text().front().isPrint())
            typed = key->text().front();
        if (!typed.isNull()) {
            const bool ok = Guarded([&] { EditPortKeyPress(typed); });
            if (!ok || typed.isNull())
                return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void TConnectionPanel::EditHostChange()
{
    // Taken from the application's palette, since the field's own may still be red from the
    // previous text.
    const QColor normal = QApplication::palette(m_host).color(QPalette::Base);
    QPalette palette = m_host->palette();
    palette.setColor(QPalette::Base, IsValidHost(m_host->text()) ? normal : QColor(255, 0, 0));
    m_host->setPalette(palette);
    // The colour just set carries the result of the check. At "localhos" the field is red and the
    // button disabled; the final "t" restores both.
    m_connectButton->setEnabled(m_host->palette().color(QPalette::Base) == normal);
}

void TConnectionPanel::EditPortKeyPress(QChar &key)
{
    if ((key >= u'0' && key <= u'9') || key == QChar(8))
        return;
    key = QChar();
    playSound(SoundKind::Error);
}

void TConnectionPanel::BitBtnImportClick()
{
    // Asked before anything is emitted, so a refusal leaves the window's lists as they are. An
    // unset CanEndSession counts as consent.
    if (m_connection->Connected() && CanEndSession && !CanEndSession())
        return; // the user kept the record being edited, and the session with it
    Q_EMIT SessionChanging();
    if (m_connection->Connected()) {
        m_connection->Close();
    } else {
        QStringList names;
        // There is no separate call to open the session; the panel relies on this one to bring it
        // up. If it throws, DatabasesRead is not emitted.
        m_connection->GetDatabaseNames(names);
        Q_EMIT DatabasesRead(names);
    }
}

void TConnectionPanel::KoConnectionBeforeConnect()
{
    // Table and database are emptied first, so that no choice from an earlier session carries over
    // into the new one.
    m_table->SetTableName(QString());
    m_connection->SetDatabase(QString());
    m_connection->Server = m_host->text();
    // Raises when the text is no integer, an empty field included; the user name and password are
    // then not copied.
    m_connection->Port = StrToInt(m_port->text());
    m_connection->Username = m_username->text();
    m_connection->Password = m_password->text();
}

void TConnectionPanel::enableLogin()
{
    const bool connected = m_connection->Connected();
    for (QLineEdit *edit : {m_host, m_port, m_username, m_password})
        edit->setEnabled(!connected);
}

// The port is left out because it starts filled with 3306. After RestoreRecent the password is
// still empty, so with a remembered host and user the focus lands there.
void TConnectionPanel::FocusFirstField()
{
    // Where typing starts: the first field not filled in yet.
    for (QLineEdit *edit : {m_host, m_username, m_password})
        if (edit->text().isEmpty()) {
            edit->setFocus();
            return;
        }
    m_connectButton->setFocus();
}

void TConnectionPanel::RestoreRecent()
{
    const QList<settings::RecentConnection> recent = settings::RecentConnections();
    if (recent.isEmpty())
        return;
    QStringList hosts;
    for (const auto &c : recent)
        if (!hosts.contains(c.host))
            hosts << c.host;
    // The host field lists the servers connected to; picking one brings its user and port.
    auto *completer = new QCompleter(hosts, m_host);
    completer->setObjectName(QStringLiteral("RecentHosts"));
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    // The popup shows the whole list of hosts, whatever has been typed so far.
    completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    m_host->setCompleter(completer);
    // The handler holds its own copy of the list, so connections remembered later are not offered
    // by this completer. When a host was used with several users, its first entry wins. The
    // password is cleared because it was typed for the previous choice.
    connect(completer, qOverload<const QString &>(&QCompleter::activated), this, [this, recent](const QString &host) {
        for (const auto &c : recent)
            if (c.host == host) {
                m_username->setText(c.user);
                m_port->setText(QString::number(c.port));
                m_password->clear();
                return;
            }
    });
    m_host->setText(recent.front().host);
    m_username->setText(recent.front().user);
    m_port->setText(QString::number(recent.front().port));
}

void TConnectionPanel::KoConnectionAfterConnect()
{
    // Runs only once a connection has succeeded, so failed attempts are not remembered. The
    // password is not among the values handed over.
    settings::RememberConnection({m_connection->Server, m_connection->Username, m_connection->Port});
    Q_EMIT SessionStatus(QStringLiteral("Connected"), QStringLiteral("Session: ") + m_connection->Encryption());
    m_connectButton->setText(QStringLiteral("Disconnect"));
    enableLogin();
}

void TConnectionPanel::KoConnectionAfterDisconnect()
{
    Q_EMIT SessionEnded();
    Q_EMIT SessionStatus(QStringLiteral("Disconnected"), QString());
    m_connectButton->setText(QStringLiteral("Connect"));
    enableLogin();
    TrimWorkingSet();
}

void TConnectionPanel::KoConnectionConnectionLost(QObject *, dac::ConnLostCause, dac::RetryMode &mode)
{
    // Without LocalFailover, mode keeps the value the connection passed in.
    if (m_connection->Options.LocalFailover)
        mode = dac::RetryMode::rmReconnectExecute;
}

void TConnectionPanel::FormCloseQuery(bool &canClose)
{
    if (!m_connection->Connected()) {
        canClose = true;
        return;
    }
    playSound(SoundKind::Warning);
    const auto answer = prompter().message(m_connectButton->window(), QMessageBox::Question, QStringLiteral("Confirm"),
                                           QStringLiteral("Would you like to close this connection?"),
                                           QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    // CanEndSession is asked only after a Yes, and its refusal keeps the window open just as a No
    // does. Close() runs KoConnectionAfterDisconnect before canClose is set.
    if (answer == QMessageBox::Yes && (!CanEndSession || CanEndSession())) {
        m_connection->Close();
        canClose = true;
    } else {
        canClose = false;
    }
}
