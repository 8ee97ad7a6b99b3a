/*
 * Clamps requested positions into the record range and works out the bof and eof flags, except in
 * setEnds(), which stores the caller's flags unchecked.
 */
#include "dac/RecordCursor.h"

#include <algorithm>

namespace dac {

void RecordCursor::restart(int at, int count)
{
    // An empty set is handled apart because std::clamp needs low <= high, and count - 1 would be
    // -1.
    m_pos = count == 0 ? 0 : std::clamp(at, 0, count - 1);
    m_bof = true;
    m_eof = count == 0;
}

void RecordCursor::keepNear(int count)
{
    m_pos = count == 0 ? 0 : std::clamp(m_pos, 0, count - 1);
    // With records left, this also clears a flag set by an earlier move past an end.
    m_bof = m_eof = count == 0;
}

int RecordCursor::aim(int target, int count)
{
    // With 5 records, target 7 sets only eof and returns 4; target -1 sets only bof and returns 0.
    m_bof = target < 0 || count == 0;
    m_eof = target >= count || count == 0;
    return count == 0 ? 0 : std::clamp(target, 0, count - 1);
}

void RecordCursor::setEnds(bool bof, bool eof)
{
    m_bof = bof;
    m_eof = eof;
}

} // namespace dac
