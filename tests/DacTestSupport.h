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
