#pragma once

// A TCP proxy between a client and the test server that breaks chosen
// statements on purpose: cuts a reply short, drops it after the server has
// run the statement, or holds it back. It runs on its own thread with plain
// sockets, since the code under test blocks the Qt thread while it talks to
// the server.

#include <QByteArray>
#include <QString>

#include <memory>

class FaultProxy
{
public:
    // Listens on 127.0.0.1 on a free port and forwards to host:port. Throws std::runtime_error on failure.
    FaultProxy(const QString &targetHost, int targetPort);
    ~FaultProxy();
    FaultProxy(const FaultProxy &) = delete;
    FaultProxy &operator=(const FaultProxy &) = delete;

    int port() const;
    // Sessions opened from now on go to this server instead (a balancer that moved on).
    void retarget(const QString &targetHost, int targetPort);

    // Each rule is one-shot: it applies to the first matching statement on any
    // connection after arming, then disarms. A statement matches when its text,
    // after leading blanks, starts with sqlPrefix, ignoring case.

    // A matching COM_QUERY goes through, then `bytes` bytes of its reply, then
    // both sides of that connection are closed.
    void cutReplyAfter(const QByteArray &sqlPrefix, qint64 bytes);
    // A matching COM_QUERY, or COM_STMT_EXECUTE of a statement prepared from
    // matching text, goes through; once the reply starts (so the server has run
    // it) the reply is dropped and both sides are closed.
    void swallowReplyTo(const QByteArray &sqlPrefix);
    // Like swallow, but the client side stays open with nothing more sent to it
    // until the client closes it or maxSeconds pass.
    void stallReplyTo(const QByteArray &sqlPrefix, int maxSeconds = 60);
    // A matching statement's reply is held back `ms` milliseconds, then sent whole.
    void delayReplyTo(const QByteArray &sqlPrefix, int ms);
    // Drops the rules that have not fired yet.
    void disarm();
    // New sessions are told the server wants the password in clear text (a hostile peer's request).
    void askForClearPassword(bool on);
    // Whether any client ever sent these bytes through the proxy.
    bool clientSent(const QByteArray &bytes) const;

    int firedCount() const;
    // Whether the last stall ended because the client gave up rather than by running out of time.
    bool lastStallEndedByClient() const;
    int stallsEnded() const;
    // Blocks until `count` stalls in all have ended or timeoutMs pass; true when they have.
    bool waitForStallsEnded(int count, int timeoutMs = 30000) const;
    int connectionsAccepted() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
