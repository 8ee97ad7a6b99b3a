#include "dac/Query.h"

namespace dac {

// ---- Navigation --------------------------------------------------------------

void Query::moveTo(int pos)
{
    if (!m_active)
        throw DorvaneError(QStringLiteral("Cannot perform this operation on a closed dataset"));
    const int count = RecordCount();
    const int target = m_cursor.aim(pos, count);
    if (count == 0)
        return;
    if (target != m_cursor.pos()) {
        ensureBrowseForMove();
        // Through a window the record's page is read first (the count may change with it).
        const int to = ensureLoaded(qBound(0, target, RecordCount() - 1));
        if (!m_deferred.empty()) {
            largeValues(m_rows[size_t(to)], true); // before the record is announced
            if (!m_active)
                return;
        }
        m_cursor.moved(to);
        if (!m_deferred.empty())
            m_recent.trim(m_rows[size_t(m_cursor.pos())]); // the record left may go now
        Q_EMIT RecordChanged();
        Q_EMIT AfterScroll();
    }
}

void Query::SetRecNo(int recNo)
{
    moveTo(recNo - 1);
    m_cursor.setEnds(m_cursor.pos() == 0 && recNo <= 1, false);
}

void Query::First()
{
    moveTo(0);
    m_cursor.setEnds(true, IsEmpty());
}

void Query::Last()
{
    if (m_active && !CountKnown())
        ensureLoaded(RecordCount() - 1); // the walk counts to the end first: an estimate's last is no record
    moveTo(RecordCount() - 1);
    m_cursor.setEnds(IsEmpty(), true);
}

void Query::Prior()
{
    if (m_cursor.pos() == 0) {
        m_cursor.setEnds(true, m_cursor.eof());
        return;
    }
    moveTo(m_cursor.pos() - 1);
}

void Query::Next()
{
    if (m_cursor.pos() + 1 >= RecordCount()) {
        m_cursor.setEnds(m_cursor.bof(), true);
        return;
    }
    moveTo(m_cursor.pos() + 1);
}

int Query::MoveBy(int distance)
{
    const int before = m_cursor.pos();
    moveTo(m_cursor.pos() + distance);
    return m_cursor.pos() - before;
}

} // namespace dac
