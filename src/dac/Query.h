#pragma once

#include <QObject>

namespace dac {

class Connection;

// A statement and the result it opened, fetched whole.
class Query : public QObject
{
    Q_OBJECT
public:
    explicit Query(Connection *connection, QObject *parent = nullptr)
        : QObject(parent), m_connection(connection) {}

    Connection *connection() const { return m_connection; }
    bool Active() const { return false; }

Q_SIGNALS:
    void AfterOpen();
    void AfterClose();
    void AfterScroll();

private:
    Connection *m_connection;
};

// The column list of one table.
class Table : public QObject
{
    Q_OBJECT
public:
    explicit Table(Connection *connection, QObject *parent = nullptr)
        : QObject(parent), m_connection(connection) {}

    Connection *connection() const { return m_connection; }

private:
    Connection *m_connection;
};

// Tells bound widgets of the dataset's record, data and state changes.
class DataSource : public QObject
{
    Q_OBJECT
public:
    explicit DataSource(Query *dataSet, QObject *parent = nullptr) : QObject(parent), m_dataSet(dataSet) {}

    Query *DataSet() const { return m_dataSet; }

private:
    Query *m_dataSet;
};

} // namespace dac
