#pragma once

// The one door to a server session. A step of a piece of work
// (Connection::run) is handed a Session, and everything it says to the server
// goes through it: the client library's handle is private to the session code
// (Connection, Session, ResultRows and the prepared statements), so a statement
// that keeps no input out or cannot be cancelled does not compile.
//
// Invariants: a Session lives only as long as the step it was handed to; its
// waiting calls run on the session's own thread, one at a time, while the
// window's thread turns its event loop; a call made while another waits is
// refused, from any thread.

#include <QByteArray>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

struct st_mysql;

namespace dac {

class Connection;
struct SqlParam;

// Every value of a statement's rows as its bytes (nullopt for NULL).
using SelectedRows = std::vector<std::vector<std::optional<QByteArray>>>;

class Session
{
public:
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    Connection &connection() const { return m_c; }

    // Sends a statement through the text protocol; raises its error. Nothing is
    // sent once the work is cancelled.
    void exec(const QByteArray &sql);
    // The same for a statement that tidies up after a failure or a cancel (a rollback): sent even then.
    void cleanup(const QByteArray &sql);
    // The rows of a statement.
    SelectedRows select(const QByteArray &sql);
    // The first value of each row of a statement, as text.
    QStringList firstColumn(const QByteArray &sql);
    // Reads and drops the result the last statement left, if any.
    void discardResult();
    // Reads and drops the further results of a procedure call or a block.
    void discardMoreResults();

    // What the last statement left: the columns of its result (0: it returned
    // no rows), the rows it changed, the warnings it raised.
    unsigned fieldCount() const;
    qint64 affectedRows() const;
    unsigned warningCount() const;
    // Whether the session has a transaction open.
    bool inTransaction() const;
    // The server's number of this session.
    unsigned long threadId() const;
    // Whether the server still answers.
    bool ping();

    // A string literal escaped by the server's rules (_binary for bytes).
    QByteArray literal(const QByteArray &value, bool binary = false) const;
    // A parameter written inline, for statements read through the text protocol.
    QByteArray inlineParam(const SqlParam &param) const;

    // Runs CPU work (building sort keys, folding values) on the session's thread
    // while the window's thread keeps turning its events, so the window paints
    // and Cancel works. The job may use this session's statements, which run in
    // place there; it touches only what the window leaves alone while work runs
    // (input is kept out), and should call checkCancelled now and then.
    void compute(const std::function<void()> &job);
    // From a job: how far it got, for the progress window.
    void progress(qint64 rows, qint64 bytes);
    // Raises Cancelled when the user has cancelled the work.
    void checkCancelled() const;

private:
    friend class Connection;
    friend class ResultRows;
    friend class PreparedCall;
    Session(Connection &c, st_mysql *db) : m_c(c), m_db(db) {}

    // Runs the client library's waiting calls on the session's thread.
    void call(const std::function<void()> &job);
    // Raises the handle's last error (Cancelled when the user cancelled).
    [[noreturn]] void raise() const;
    st_mysql *handle() const { return m_db; }

    Connection &m_c;
    st_mysql *m_db;
};

} // namespace dac
