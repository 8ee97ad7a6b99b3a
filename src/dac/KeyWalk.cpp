/*
 * Runs a query on a session and a detached thread of its own and keeps one row in every stride as
 * an anchor. The thread hands anchors in batches to a shared State, where take() collects them
 * while the walk goes on. stop() raises a flag and, if a statement is running, sends KILL QUERY
 * over a second handle. The thread co-owns the State, so it may outlive the KeyWalk.
 */
#include "dac/KeyWalk.h"

#include "dac/Connection.h"

#include <mysql.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace dac {

// The mutex guards pending, ended, threadDone, total and failure. The login, database and
// tlsRequired are written before the thread starts and only read afterwards.
struct KeyWalk::State
{
    std::mutex mutex;
    std::condition_variable over; // the thread has ended
    std::vector<Tuple> pending;
    bool ended = false;
    bool threadDone = false;
    std::int64_t total = 0;
    QString failure;
    std::atomic<bool> stopping{false};
    std::atomic<std::int64_t> rows{0};
    std::atomic<std::size_t> anchors{0};
    std::atomic<unsigned long> sessionId{0}; // while its statement runs
    Connection::Login login;
    QByteArray database;
    bool tlsRequired = false;
    // A handle with the connection's options for the KILL, taken by the one who uses or closes it.
    std::atomic<MYSQL *> killer{nullptr};

    void finish(std::int64_t count, const QString &why)
    {
        std::lock_guard lock(mutex);
        // A stopped walk reports neither a total nor a failure, and ended stays false.
        if (stopping)
            return;
        ended = true;
        total = count;
        failure = why;
    }
};

namespace {

// Runs on the walk's thread: the session is made there, used there and closed there.
void walk(const std::shared_ptr<KeyWalk::State> &shared, MYSQL *db, QByteArray sql, int firstAt, int stride,
          int columns)
{
    using State = KeyWalk::State;
    using Tuple = KeyWalk::Tuple;
    State &st = *shared;
    auto failed = [&] { return QString::fromUtf8(mysql_error(db)); };
    const auto &who = st.login;
    if (!mysql_real_connect(db, who.server.constData(), who.user.constData(), who.password.constData(),
                            st.database.isEmpty() ? nullptr : st.database.constData(), who.port, nullptr,
                            CLIENT_FOUND_ROWS)) {
        st.finish(0, failed());
        return;
    }
    if (st.tlsRequired && !mysql_get_ssl_cipher(db)) {
        st.finish(0, QStringLiteral("The server did not offer an encrypted session, and one is required"));
        return;
    }
    // The id is published before the flag is tested, while stop() sets the flag before reading the
    // id, so at least one side notices the other.
    st.sessionId = mysql_thread_id(db);
    if (st.stopping)
        return;
    if (mysql_real_query(db, sql.constData(), sql.size()) != 0) {
        st.finish(0, failed());
        return;
    }
    // Rows are streamed rather than stored by the client, so only the anchors take up memory.
    MYSQL_RES *res = mysql_use_result(db);
    if (!res) {
        st.finish(0, failed());
        return;
    }
    std::int64_t n = 0;
    std::vector<Tuple> batch;
    auto hand = [&] {
        std::lock_guard lock(st.mutex);
        // Counts every anchor handed over, so it does not fall when take() empties pending.
        st.anchors.fetch_add(batch.size(), std::memory_order_relaxed);
        for (Tuple &t : batch)
            st.pending.push_back(std::move(t));
        batch.clear();
    };
    auto lastHand = std::chrono::steady_clock::now();
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
        // Rows count from 0: firstAt 100 and stride 50 keep rows 100, 150, 200. The stride must
        // not be 0.
        if (n >= firstAt && (n - firstAt) % stride == 0) {
            const unsigned long *len = mysql_fetch_lengths(res);
            Tuple t(static_cast<size_t>(columns));
            for (int i = 0; i < columns; ++i)
                if (row[i])
                    t[size_t(i)] = QByteArray(row[i], qsizetype(len[i]));
            batch.push_back(std::move(t));
            // Handed in small batches, so that the pages known grow while the walk goes on.
            const auto now = std::chrono::steady_clock::now();
            if (now - lastHand > std::chrono::milliseconds(50)) {
                hand();
                lastHand = now;
            }
        }
        ++n;
        // Every 4096 rows the progress is published and a stop request noticed.
        if ((n & 0xfff) == 0) {
            st.rows.store(n, std::memory_order_relaxed);
            if (st.stopping)
                break;
        }
    }
    // A null row means either the end or an error; only the error number tells them apart.
    const bool broken = !st.stopping && mysql_errno(db) != 0;
    const QString why = broken ? failed() : QString();
    // Freeing a streamed result left early reads its remaining rows, so the id is cleared only
    // afterwards and a KILL can still find the statement.
    mysql_free_result(res);
    st.sessionId = 0;
    st.rows.store(n, std::memory_order_relaxed);
    // The last batch goes in before finish, so a take() that reports ended has all remaining
    // anchors.
    hand();
    st.finish(n, why);
}

} // namespace

KeyWalk::KeyWalk(Connection &connection, const QByteArray &sql, int firstAt, int stride, int columns)
    : m_state(std::make_shared<State>())
{
    bool tlsRequired = false;
    QString tlsSource;
    // Both handles are prepared here, so the thread never touches the Connection.
    MYSQL *db = connection.newHandle(Connection::HandleUse::Background, tlsRequired, tlsSource);
    m_state->killer = connection.newHandle(Connection::HandleUse::Side, tlsRequired, tlsSource);
    m_state->tlsRequired = tlsRequired;
    m_state->login = connection.login();
    m_state->database = connection.Database().toUtf8();
    std::thread([state = m_state, db, sql, firstAt, stride, columns] {
        if (!state->stopping)
            walk(state, db, sql, firstAt, stride, columns);
        // Each return from walk leads here, so walk itself never closes the handle.
        mysql_close(db);
        // The exchange gives the handle to one side only, this thread or stop(), so it is closed
        // once.
        if (MYSQL *unused = state->killer.exchange(nullptr))
            mysql_close(unused);
        std::lock_guard lock(state->mutex);
        state->threadDone = true;
        state->over.notify_all();
    }).detach();
}

KeyWalk::~KeyWalk()
{
    stop();
    // A moment for the thread to close its session; a server that no longer
    // answers does not hold the window: the thread then ends on its own.
    std::unique_lock lock(m_state->mutex);
    m_state->over.wait_for(lock, std::chrono::seconds(2), [&] { return m_state->threadDone; });
}

KeyWalk::Taken KeyWalk::take()
{
    Taken taken;
    std::lock_guard lock(m_state->mutex);
    taken.anchors = std::move(m_state->pending);
    m_state->pending.clear();
    taken.ended = m_state->ended;
    taken.total = m_state->total;
    taken.failure = m_state->failure;
    return taken;
}

std::int64_t KeyWalk::rowsWalked() const
{
    // Moves in steps: a walk of 10000 rows shows 4096, 8192, then 10000.
    return m_state->rows.load(std::memory_order_relaxed);
}

std::size_t KeyWalk::anchorsFound() const
{
    return m_state->anchors.load(std::memory_order_relaxed);
}

bool KeyWalk::ended() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->ended;
}

void KeyWalk::stop()
{
    {
        std::lock_guard lock(m_state->mutex);
        // A repeated call, such as the destructor's after an explicit stop, ends here, so at most
        // one KILL is sent.
        if (m_state->stopping || m_state->threadDone)
            return;
        m_state->stopping = true;
    }
    const unsigned long id = m_state->sessionId;
    if (id == 0)
        return; // not running a statement: it sees the request between rows or before it starts
    MYSQL *killer = m_state->killer.exchange(nullptr);
    if (!killer)
        return;
    // A sort on the server may keep the statement silent for long: KILL ends it.
    std::thread([login = m_state->login, id, killer] {
        // Connecting may block, so it happens on this separate thread, which uses its own copy of
        // the login. If it fails, no KILL is sent.
        if (mysql_real_connect(killer, login.server.constData(), login.user.constData(), login.password.constData(),
                               nullptr, login.port, nullptr, 0)) {
            const QByteArray kill = "KILL QUERY " + QByteArray::number(qulonglong(id));
            mysql_real_query(killer, kill.constData(), kill.size());
        }
        mysql_close(killer);
    }).detach();
}

} // namespace dac
