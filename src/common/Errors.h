#pragma once

#include <QString>

#include <stdexcept>

// Failures travel as exceptions that carry the text the user will read.
class DorvaneError : public std::runtime_error
{
public:
    explicit DorvaneError(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString &message() const { return m_message; }

private:
    QString m_message;
};

// A failure reported by the server or the client library; keeps its error number.
class DatabaseError : public DorvaneError
{
public:
    DatabaseError(const QString &message, int code) : DorvaneError(message), m_code(code) {}
    int code() const { return m_code; }

private:
    int m_code;
};

// A save, delete or re-read found another number of rows than the one it
// names ("Found 0 records"); what the window tells the user depends on it.
class RowsMatchedError : public DatabaseError
{
public:
    RowsMatchedError(const QString &message, int code, qint64 found) : DatabaseError(message, code), m_found(found) {}
    qint64 found() const { return m_found; }

private:
    qint64 m_found;
};

// A write cut off by a lost connection. When its fate could not be found out,
// the record is not kept (saving it again could store it twice): the result
// must be read again, and the values the user typed travel with the error.
class LostWriteError : public DatabaseError
{
public:
    LostWriteError(const QString &message, int code, bool readAgain, const QString &values = {})
        : DatabaseError(message, code), m_readAgain(readAgain), m_values(values) {}
    bool readAgain() const { return m_readAgain; }
    const QString &values() const { return m_values; }

private:
    bool m_readAgain;
    QString m_values;
};

// Thrown after the user has already been told about a failure: the operation
// stops toward its caller, and the catch point shows nothing more.
class SilentAbort : public std::exception
{
public:
    const char *what() const noexcept override { return "operation abandoned"; }
};

// The user cancelled the work: it stops toward its caller with nothing to report.
class Cancelled : public SilentAbort
{
public:
    const char *what() const noexcept override { return "cancelled"; }
};
