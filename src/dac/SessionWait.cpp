// How a session waits: its own threads, the wait in the event loop, Cancel,
// the watch on locks and on a server that stopped answering, through a short
// second session.

#include "dac/Connection.h"

#include "common/Errors.h"

#include <mysql.h>
#include <errmsg.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace dac {

namespace {

// How a cancelled statement may take to stop before the session is cut off.
constexpr qint64 kCancelGraceMs = 3000;
// How long the server may be silent before the tool asks what the statement waits for.
constexpr qint64 kWatchAfterMs = 1000;
// How often a wait looks at Cancel, the locks and the server's silence.
constexpr int kRoundMs = 100;

} // namespace

// The session's own thread: runs one job at a time, in order.
class Connection::SessionThread
{
public:
    SessionThread() : m_thread([this] { loop(); }) {}
    ~SessionThread()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_ready.notify_one();
        m_thread.join(); // a job still running (a connect given up on) ends first
    }
    void post(std::function<void()> job)
    {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_ready.notify_one();
    }
    bool isCurrent() const { return std::this_thread::get_id() == m_thread.get_id(); }

private:
    void loop()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_mutex);
                m_ready.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
                if (m_jobs.empty())
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::thread m_thread;
};

// What a job left for the waiting thread.
struct Connection::JobState
{
    std::atomic<bool> done{false};
    std::atomic<bool> givenUp{false}; // the waiting thread left: the job cleans up after itself
    std::exception_ptr error;         // written before done, read after it
    QEventLoop *loop = nullptr;       // touched on the waiting thread only
    std::mutex mutex;                 // for a wait without the event loop
    std::condition_variable ended;
};

Connection::Connection(QObject *parent) : QObject(parent) {}

Connection::~Connection()
{
    // No job may still use a handle when it is closed.
    m_thread.reset();
    m_sideThread.reset();
    closeSide();
    closeSession();
}

Connection::Task::Task(Connection &c, const QString &what) : m_c(c)
{
    m_c.beginWork(what);
}

Connection::Task::~Task()
{
    m_c.endWork();
}

Connection::Uncancellable::Uncancellable(Connection &c) : m_c(c), m_was(c.m_activity.cancellable)
{
    m_c.m_activity.cancellable = false;
}

Connection::Uncancellable::~Uncancellable()
{
    m_c.m_activity.cancellable = m_was;
}

void Connection::beginWork(const QString &what)
{
    if (m_depth++ > 0) {
        if (m_activity.what.isEmpty())
            m_activity.what = what;
        return;
    }
    m_activity = Activity{};
    m_activity.what = what;
    m_cancelling = false;
    m_rows = 0;
    m_bytes = 0;
    m_totalBytes = -1;
    m_killSent = m_killFailed = m_brokenByCancel = m_sideFailed = false;
    m_workClock.start();
    m_lastWatch.invalidate();
    Q_EMIT WorkStarted();
}

void Connection::endWork()
{
    if (--m_depth > 0)
        return;
    closeSide();
    m_cancelling = false;
    m_activity.waitingFor.clear();
    Q_EMIT WorkFinished();
}

Connection::Activity Connection::CurrentActivity() const
{
    Activity a = m_activity;
    a.rows = m_rows.load(std::memory_order_relaxed);
    a.bytes = m_bytes.load(std::memory_order_relaxed);
    a.totalBytes = m_totalBytes.load(std::memory_order_relaxed);
    a.cancelling = CancelRequested();
    return a;
}

void Connection::checkCancelled() const
{
    if (CancelRequested())
        throw Cancelled();
}

void Connection::Cancel()
{
    if (!Working() || CancelRequested() || !m_activity.cancellable)
        return;
    m_cancelling = true;
    m_cancelClock.start();
    Q_EMIT WorkProgress();
    // Asked at once when the second session is free; otherwise on the wait's next round.
    // CPU work stops by itself at its next look at the request.
    if (m_inCall && !m_computing && !m_connecting && !m_sideBusy)
        sendKill();
}

void Connection::call(const std::function<void()> &job)
{
    // A compute job's own statements: the session's thread is theirs already.
    if (m_thread && m_thread->isCurrent()) {
        job();
        return;
    }
    if (m_inCall && m_inPlace == std::this_thread::get_id()) {
        job();
        return;
    }
    QCoreApplication *app = QCoreApplication::instance();
    const bool windowThread = app && QThread::currentThread() == app->thread();
    if (m_inCall)
        throw DorvaneError(QStringLiteral("The session is busy with another statement"));
    if (app && !windowThread)
        throw DorvaneError(QStringLiteral("The session belongs to the window's thread"));
    if (!app || WaitInPlace) {
        // No event loop to keep turning: wait here, and a compute job's own
        // statements run here too.
        m_inCall = true;
        m_inPlace = std::this_thread::get_id();
        const auto free = qScopeGuard([this] {
            m_inCall = false;
            m_inPlace = {};
        });
        job();
        return;
    }
    if (!m_thread)
        m_thread = std::make_unique<SessionThread>();
    m_inCall = true;
    const auto free = qScopeGuard([this] { m_inCall = false; });
    m_lastSign.start();
    m_cut = false;
    waitFor(*m_thread, job, true);
}

void Connection::callSide(const std::function<void()> &job)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (m_inSideCall)
        throw DorvaneError(QStringLiteral("The second session is busy"));
    m_inSideCall = true;
    const auto free = qScopeGuard([this] { m_inSideCall = false; });
    if (!app || WaitInPlace || QThread::currentThread() != app->thread()) {
        job();
        return;
    }
    if (!m_sideThread)
        m_sideThread = std::make_unique<SessionThread>();
    waitFor(*m_sideThread, job, false);
}

void Connection::waitFor(SessionThread &thread, const std::function<void()> &job, bool watch)
{
    if (!m_wake)
        m_wake = new QObject(this);
    auto state = std::make_shared<JobState>();
    QEventLoop loop;
    state->loop = &loop;
    // The session's threads end (joined) before m_wake, a child of this, goes.
    QObject *wake = m_wake;
    thread.post([state, job, wake] {
        try {
            if (!state->givenUp)
                job();
        } catch (...) {
            state->error = std::current_exception();
        }
        {
            std::lock_guard lock(state->mutex);
            state->done = true;
        }
        state->ended.notify_all();
        QMetaObject::invokeMethod(wake, [state] {
            if (state->loop)
                state->loop->quit();
        }, Qt::QueuedConnection);
    });

    const bool connecting = m_connecting;
    ++m_waiting;
    const auto waited = qScopeGuard([&] {
        state->loop = nullptr;
        --m_waiting;
    });
    QElapsedTimer since;
    since.start();
    auto round = [&] {
        if (!watch)
            return;
        if (connecting && CancelRequested()) {
            // Nothing runs on the server yet: the attempt is left to end on its own.
            state->givenUp = true;
            loop.quit();
            return;
        }
        duringWait(connecting, since);
    };
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, &loop, round);
    timer.start(kRoundMs);
    while (!state->done && !state->givenUp) {
        loop.exec();
        if (state->done || state->givenUp)
            break;
        // The loop returned without the job's word: the program is asked to quit,
        // and every event loop returns at once from now on. The work is cancelled,
        // and waited for here, still watched.
        Cancel();
        std::unique_lock lock(state->mutex);
        while (!state->done && !state->givenUp) {
            state->ended.wait_for(lock, std::chrono::milliseconds(kRoundMs));
            if (state->done)
                break;
            lock.unlock();
            round();
            lock.lock();
        }
    }
    if (state->givenUp && !state->done)
        throw Cancelled();
    if (state->error)
        std::rethrow_exception(state->error);
}

void Connection::duringWait(bool connecting, const QElapsedTimer &since)
{
    if (m_sideBusy || connecting || !m_db || m_computing)
        return;
    if (CancelRequested()) {
        if (!m_killSent)
            sendKill();
        // A server that does not stop the statement loses the session instead.
        if (!m_cut && (m_killFailed || m_cancelClock.elapsed() > kCancelGraceMs)) {
            m_brokenByCancel = true;
            cutOff();
        }
        return;
    }
    const qint64 rows = m_rows.load(std::memory_order_relaxed), bytes = m_bytes.load(std::memory_order_relaxed);
    if (rows != m_signRows || bytes != m_signBytes) {
        m_signRows = rows;
        m_signBytes = bytes;
        m_lastSign.start();
    }
    // Nothing arrived for a while: the statement may be waiting for another session.
    if (since.elapsed() >= kWatchAfterMs && m_lastSign.elapsed() >= kWatchAfterMs)
        watchLocks();
    // Silent for the whole read timeout. A statement the server still runs (a lock
    // wait the user is watching, a long sort) is not a lost session; a server that
    // does not answer at all is, as the timeout always said.
    if (!m_cut && m_lastSign.elapsed() >= qint64(qMax(1, ReadWriteTimeout)) * 1000) {
        if (statementStillRuns())
            m_lastSign.start();
        else
            cutOff();
    }
}

void Connection::cutOff()
{
    m_cut = true;
    // The waiting call returns with a lost connection; the descriptor stays the library's to close.
    const my_socket fd = mysql_get_socket(m_db);
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

st_mysql *Connection::sideSession()
{
    if (m_side || m_sideFailed)
        return m_side;
    try {
        m_side = connectHandle(true);
    } catch (const DorvaneError &) {
        m_sideFailed = true; // not tried again during this piece of work
    }
    return m_side;
}

void Connection::closeSide()
{
    if (m_side) {
        mysql_close(m_side);
        m_side = nullptr;
    }
    m_sideFailed = false;
}

std::optional<SelectedRows> Connection::sideRows(const QByteArray &sql)
{
    MYSQL *side = sideSession();
    if (!side)
        return std::nullopt;
    std::optional<SelectedRows> out;
    callSide([&] {
        if (mysql_real_query(side, sql.constData(), (unsigned long)sql.size()) != 0)
            return;
        MYSQL_RES *result = mysql_store_result(side);
        if (!result) {
            if (mysql_errno(side) == 0)
                out.emplace();
            return;
        }
        out.emplace();
        const unsigned n = mysql_num_fields(result);
        while (MYSQL_ROW row = mysql_fetch_row(result)) {
            const unsigned long *lengths = mysql_fetch_lengths(result);
            auto &values = out->emplace_back(n);
            for (unsigned i = 0; i < n; ++i)
                if (row[i])
                    values[i] = QByteArray(row[i], qsizetype(lengths[i]));
        }
        mysql_free_result(result);
    });
    if (!out && mysql_errno(side) != 0 && IsConnectionLostError(mysql_errno(side))) {
        closeSide(); // its own timeout ended it: the server does not answer
        m_sideFailed = true;
    }
    return out;
}

void Connection::sendKill()
{
    if (!m_db || m_sideBusy)
        return;
    m_killSent = true;
    m_sideBusy = true;
    const auto free = qScopeGuard([this] { m_sideBusy = false; });
    // KILL QUERY is allowed on one's own sessions; it stops the statement and keeps the session.
    if (!sideRows("KILL QUERY " + QByteArray::number(qulonglong(mysql_thread_id(m_db)))))
        m_killFailed = true;
}

bool Connection::statementStillRuns()
{
    m_sideBusy = true;
    const auto free = qScopeGuard([this] { m_sideBusy = false; });
    const auto rows = sideRows("SELECT COMMAND FROM information_schema.PROCESSLIST WHERE ID = "
                               + QByteArray::number(qulonglong(mysql_thread_id(m_db))));
    return rows && !rows->empty() && !rows->front().empty() && rows->front()[0]
           && (*rows->front()[0] == "Query" || *rows->front()[0] == "Execute");
}

void Connection::watchLocks()
{
    if (m_lastWatch.isValid() && m_lastWatch.elapsed() < 1000)
        return;
    m_lastWatch.start();
    m_sideBusy = true;
    const auto free = qScopeGuard([this] { m_sideBusy = false; });
    const QByteArray id = QByteArray::number(qulonglong(mysql_thread_id(m_db)));
    // Who holds the row: the InnoDB tables tell (given the PROCESS privilege);
    // the statement's state tells the other waits (a table's metadata lock).
    std::optional<SelectedRows> rows;
    if (m_lockDetails) {
        rows = sideRows("SELECT p.STATE, b.trx_mysql_thread_id, bp.USER, bp.HOST "
                        "FROM information_schema.PROCESSLIST p "
                        "LEFT JOIN information_schema.INNODB_TRX r ON r.trx_mysql_thread_id = p.ID "
                        "AND r.trx_state = 'LOCK WAIT' "
                        "LEFT JOIN information_schema.INNODB_LOCK_WAITS w ON w.requesting_trx_id = r.trx_id "
                        "LEFT JOIN information_schema.INNODB_TRX b ON b.trx_id = w.blocking_trx_id "
                        "LEFT JOIN information_schema.PROCESSLIST bp ON bp.ID = b.trx_mysql_thread_id "
                        "WHERE p.ID = " + id + " LIMIT 1");
        m_lockDetails = rows.has_value();
    }
    if (!rows)
        rows = sideRows("SELECT STATE FROM information_schema.PROCESSLIST WHERE ID = " + id);
    QString waiting;
    if (rows && !rows->empty()) {
        const auto &row = rows->front();
        auto text = [&](size_t i) { return i < row.size() && row[i] ? QString::fromUtf8(*row[i]) : QString(); };
        const QString state = text(0), holder = text(1);
        if (!holder.isEmpty()) {
            waiting = QStringLiteral("The row is locked by another session (%1, %2 from %3).")
                              .arg(holder, text(2), text(3));
        } else if (state.contains(QLatin1String("lock"), Qt::CaseInsensitive)) {
            waiting = QStringLiteral("Waiting for another session: %1.").arg(state);
        }
    }
    if (waiting != m_activity.waitingFor) {
        m_activity.waitingFor = waiting;
        Q_EMIT WorkProgress();
    }
}

} // namespace dac
