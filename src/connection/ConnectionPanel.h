#pragma once

#include <QObject>
#include <QStringList>

#include <functional>

class QGroupBox;
class QLineEdit;
class QPushButton;

namespace dac {
class Connection;
class Table;
enum class ConnLostCause;
enum class RetryMode;
} // namespace dac

// The connection panel: host, user name, password, port and the
// Connect/Disconnect button. It opens and closes the session and tells the
// window about it through its signals.
class TConnectionPanel : public QObject
{
    Q_OBJECT
public:
    // Places its controls in the window's authentication box.
    TConnectionPanel(dac::Connection *connection, dac::Table *table, QGroupBox *box, QObject *parent = nullptr);

    // Handlers, under their designed names.
    void EditHostChange();
    void EditPortKeyPress(QChar &key);
    void BitBtnImportClick();
    void KoConnectionBeforeConnect();
    void KoConnectionAfterConnect();
    void KoConnectionAfterDisconnect();
    void KoConnectionConnectionLost(QObject *component, dac::ConnLostCause cause, dac::RetryMode &mode);
    // Asked before the window closes: an open session is closed only when the user agrees.
    void FormCloseQuery(bool &canClose);
    // Puts the focus where typing starts: Host, or the first field still empty.
    void FocusFirstField();
    // Asked before the session ends (Disconnect, closing the window): false keeps it.
    std::function<bool()> CanEndSession;

Q_SIGNALS:
    // The session is about to be opened or closed: the lists of names are out of date.
    void SessionChanging();
    // A session was opened; these are its databases.
    void DatabasesRead(const QStringList &names);
    // The session was closed.
    void SessionEnded();
    // What the status bar says about the session, and its hint.
    void SessionStatus(const QString &text, const QString &toolTip);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void enableLogin();
    // Fills the fields from the latest connection and lists the others.
    void RestoreRecent();

    dac::Connection *m_connection;
    dac::Table *m_table;
    QPushButton *m_connectButton = nullptr; // designed as BitBtnImport
    QLineEdit *m_host = nullptr;            // EditHost
    QLineEdit *m_username = nullptr;        // EditUsername
    QLineEdit *m_password = nullptr;        // EditPassword
    QLineEdit *m_port = nullptr;            // EditPort
};
