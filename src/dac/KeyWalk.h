#pragma once

#include "dac/TableWindow.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

namespace dac {

class Connection;

// A walk over a big table's order, on a session and a thread of its own, that
// the window never waits for: it reads the order's columns of every record
// (from the key index where it covers them) and keeps those of every
// stride-th record, the anchors of a TableWindow, then the number of records.
//
// Invariants: the walk owns its session (made, used and closed on its thread);
// what it shares with the window's thread (the anchors not taken yet, the
// counts, the end) is guarded or atomic; once stopped it hands in nothing
// more, and a statement it runs is ended by KILL from a short session.
class KeyWalk
{
public:
    using Tuple = TableWindow::Tuple;

    // Starts at once. `columns`: the values of each row of `sql`; the first
    // anchor is row `firstAt` (from 0), the next ones every `stride` rows.
    KeyWalk(Connection &connection, const QByteArray &sql, int firstAt, int stride, int columns);
    ~KeyWalk();
    KeyWalk(const KeyWalk &) = delete;
    KeyWalk &operator=(const KeyWalk &) = delete;

    struct Taken
    {
        std::vector<Tuple> anchors; // from the second page on, in order
        bool ended = false;         // the walk is over: `total` or `failure` tells how
        std::int64_t total = 0;
        QString failure;
    };
    // What arrived since the last take.
    Taken take();
    // Records walked so far, and anchors handed in so far (taken or not); from any thread.
    std::int64_t rowsWalked() const;
    std::size_t anchorsFound() const;
    bool ended() const;
    // Ends the walk: it hands in nothing more. Returns at once.
    void stop();

    struct State; // shared with the walk's thread

private:
    std::shared_ptr<State> m_state;
};

} // namespace dac
