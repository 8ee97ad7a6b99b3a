#pragma once

namespace dac {

// The current record of a result: its position in the shown order, and
// whether the last move asked for a record before the first (bof) or after the
// last (eof).
//
// Invariants: with records, 0 <= pos < count; without, pos is 0 and both bof
// and eof hold. Only its methods change them.
class RecordCursor
{
public:
    int pos() const { return m_pos; }
    bool bof() const { return m_bof; }
    bool eof() const { return m_eof; }

    // A new set or order of records: the record at `at` (kept in range) is
    // current, as from a move to the first.
    void restart(int at, int count);
    // Records came or went around the current one: it stays as near as it can.
    void keepNear(int count);
    // A move to `target` is asked for: notes whether it runs past an end and
    // returns the position it reaches. The move itself is made by moved().
    int aim(int target, int count);
    void moved(int pos) { m_pos = pos; }
    // After First, Last, Prior, Next and a record number: what the move said of the ends.
    void setEnds(bool bof, bool eof);

private:
    int m_pos = 0;
    bool m_bof = true;
    bool m_eof = true;
};

} // namespace dac
