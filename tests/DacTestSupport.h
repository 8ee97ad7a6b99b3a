#pragma once

// Shared pieces of the data access tests: a plain client session for setting
// up and checking data behind the layer's back, and exception helpers.

#include "TestSupport.h"
#include "common/Errors.h"
#include "dac/Connection.h"
#include "dac/Query.h"

#include <QStringList>
#include <QTest>

#include <mysql.h>

#include <memory>
#include <optional>
#include <stdexcept>

// A session of the C client library, independent of the layer under test.
class RawDb
{
public:
    explicit RawDb(const QString &database = {})
    {
        const TestServer s = TestServer::fromEnvironment();
        m_db = mysql_init(nullptr);
        const unsigned int tcp = MYSQL_PROTOCOL_TCP;
        mysql_optionsv(m_db, MYSQL_OPT_PROTOCOL, &tcp);
        mysql_optionsv(m_db, MYSQL_SET_CHARSET_NAME, "utf8mb4");
        const QByteArray db = database.toUtf8();
        if (!mysql_real_connect(m_db, s.host.toUtf8().constData(), s.user.toUtf8().constData(),
                                s.password.toUtf8().constData(), database.isEmpty() ? nullptr : db.constData(),
                                unsigned(s.port), nullptr, 0))
            fail("connect");
    }
    ~RawDb() { mysql_close(m_db); }
    RawDb(const RawDb &) = delete;
    RawDb &operator=(const RawDb &) = delete;

    void exec(const QString &text)
    {
        const QByteArray sql = text.toUtf8();
        if (mysql_real_query(m_db, sql.constData(), (unsigned long)sql.size()) != 0)
            fail(sql.left(300));
        // Statements with a result still have to be drained.
        if (MYSQL_RES *r = mysql_store_result(m_db))
            mysql_free_result(r);
    }

    // Every row of the result, the cells joined with "|", NULL as "NULL".
    QStringList rows(const QString &sql)
    {
        QStringList out;
        const QByteArray q = sql.toUtf8();
        if (mysql_real_query(m_db, q.constData(), (unsigned long)q.size()) != 0)
            fail(q);
        MYSQL_RES *r = mysql_store_result(m_db);
        if (!r)
            fail(q);
        const unsigned n = mysql_num_fields(r);
        while (MYSQL_ROW row = mysql_fetch_row(r)) {
            const unsigned long *len = mysql_fetch_lengths(r);
            QStringList cells;
            for (unsigned i = 0; i < n; ++i)
                cells << (row[i] ? QString::fromUtf8(row[i], qsizetype(len[i])) : QStringLiteral("NULL"));
            out << cells.join(u'|');
        }
        mysql_free_result(r);
        return out;
    }

    // The first cell of the result; a null QByteArray for NULL or no row.
    QByteArray value(const QString &sql)
    {
        const QByteArray q = sql.toUtf8();
        if (mysql_real_query(m_db, q.constData(), (unsigned long)q.size()) != 0)
            fail(q);
        MYSQL_RES *r = mysql_store_result(m_db);
        if (!r)
            fail(q);
        QByteArray v;
        if (MYSQL_ROW row = mysql_fetch_row(r); row && row[0])
            v = QByteArray(row[0], qsizetype(mysql_fetch_lengths(r)[0]));
        mysql_free_result(r);
        return v;
    }

    // A string literal for text.
    QString quote(const QString &text)
    {
        const QByteArray in = text.toUtf8();
        QByteArray out(in.size() * 2 + 1, Qt::Uninitialized);
        out.resize(qsizetype(mysql_real_escape_string(m_db, out.data(), in.constData(), (unsigned long)in.size())));
        return u'\'' + QString::fromUtf8(out) + u'\'';
    }

    // A literal for arbitrary bytes.
    static QString hex(const QByteArray &bytes) { return QStringLiteral("X'%1'").arg(QString::fromLatin1(bytes.toHex())); }

private:
    [[noreturn]] void fail(const QByteArray &what)
    {
        throw std::runtime_error(QStringLiteral("raw client: %1: %2 (%3)")
                                     .arg(QString::fromUtf8(what), QString::fromUtf8(mysql_error(m_db)))
                                     .arg(mysql_errno(m_db))
                                     .toStdString());
    }

    MYSQL *m_db = nullptr;
};

// Runs a test body; an exception nobody expected fails the test instead of
// ending the whole program.
template <typename F>
void guarded(F &&body)
{
    try {
        body();
    } catch (const SilentAbort &) {
        QFAIL("unexpected SilentAbort");
    } catch (const std::exception &e) {
        QFAIL(qPrintable(QStringLiteral("unexpected exception: ") + QString::fromUtf8(e.what())));
    }
}

// The exception of type E that f raises, or nothing. Other exceptions pass.
template <typename E, typename F>
std::optional<E> thrown(F &&f)
{
    try {
        f();
    } catch (const E &e) {
        return e;
    }
    return std::nullopt;
}

// A layer connection to the test server, open, with the given default database.
inline std::unique_ptr<dac::Connection> openConnection(const QString &database = {})
{
    const TestServer s = TestServer::fromEnvironment();
    auto c = std::make_unique<dac::Connection>();
    c->Server = s.host;
    c->Port = s.port;
    c->Username = s.user;
    c->Password = s.password;
    c->Open();
    if (!database.isEmpty())
        c->SetDatabase(database);
    return c;
}

// The values of one column over all records, in the current order, read by navigation.
inline QStringList columnValues(dac::Query &q, const QString &field)
{
    QStringList values;
    dac::Field *f = q.FieldByName(field);
    for (q.First(); !q.Eof(); q.Next())
        values << (f->IsNull() ? QStringLiteral("NULL") : f->AsString());
    return values;
}

// The first cell of a statement's result, read through the layer.
inline QString layerValue(dac::Connection &c, const QString &sql)
{
    dac::Query q(&c);
    q.SetSQL(sql);
    q.Execute();
    return q.Fields(0)->AsString();
}
