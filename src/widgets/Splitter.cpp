/*
 * Puts a check between the user's drag and the splitter's layout. The handle takes over the mouse
 * events: a press notes where it was grabbed, a move works out the viewer size that would follow,
 * and moveSplitter() runs when the check accepts it. Letting go emits moved(), even if nothing
 * moved. setViewerSize() does not ask the check.
 */
#include "widgets/Splitter.h"

#include <QMouseEvent>
#include <QSplitterHandle>

class TSplitterHandle : public QSplitterHandle
{
public:
    TSplitterHandle(Qt::Orientation o, TSplitter *parent) : QSplitterHandle(o, parent), m_owner(parent) {}

protected:
    void mousePressEvent(QMouseEvent *e) override
    {
        if (e->button() != Qt::LeftButton)
            return;
        m_dragging = true;
        m_grabOffset = pick(e->position().toPoint());
    }

    void mouseMoveEvent(QMouseEvent *e) override
    {
        if (!m_dragging)
            return;
        // Measured in the splitter's coordinates, since the handle's own shift as it moves; the
        // grab offset keeps the handle from jumping to the cursor.
        const int pos = pick(m_owner->mapFromGlobal(e->globalPosition().toPoint())) - m_grabOffset;
        const QRect r = m_owner->contentsRect();
        const int end = orientation() == Qt::Horizontal ? r.right() + 1 : r.bottom() + 1;
        // With contents from 0 to 399 and a handle of 5, position 295 leaves 400 - 295 - 5 = 100
        // for the viewer.
        const int proposed = end - pos - m_owner->handleWidth();
        if (m_owner->accepts(proposed))
            moveSplitter(pos);
    }

    void mouseReleaseEvent(QMouseEvent *e) override
    {
        if (!m_dragging || e->button() != Qt::LeftButton)
            return;
        m_dragging = false;
        Q_EMIT m_owner->moved();
    }

private:
    int pick(const QPoint &p) const { return orientation() == Qt::Horizontal ? p.x() : p.y(); }

    TSplitter *m_owner;
    bool m_dragging = false;
    int m_grabOffset = 0;
};

TSplitter::TSplitter(Qt::Orientation orientation, QWidget *parent) : QSplitter(orientation, parent)
{
    setHandleWidth(5);
    setOpaqueResize(true);
    setChildrenCollapsible(true);
}

QSplitterHandle *TSplitter::createHandle()
{
    auto *handle = new TSplitterHandle(orientation(), this);
    handle->setCursor(orientation() == Qt::Horizontal ? Qt::SplitHCursor : Qt::SplitVCursor);
    return handle;
}

int TSplitter::viewerSize() const
{
    if (count() < 2)
        return 0;
    const QWidget *viewer = widget(1);
    return orientation() == Qt::Horizontal ? viewer->width() : viewer->height();
}

void TSplitter::setViewerSize(int size)
{
    if (count() < 2)
        return;
    const int total = (orientation() == Qt::Horizontal ? contentsRect().width() : contentsRect().height())
                      - handleWidth();
    // A size of 500 where 395 is free becomes 395 and leaves the main area 0; the inner qMax keeps
    // the bounds in order when the splitter is narrower than its handle.
    const int viewer = qBound(0, size, qMax(0, total));
    setSizes({qMax(0, total - viewer), viewer});
}
