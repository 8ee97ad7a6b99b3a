#pragma once

#include <QSplitter>

#include <functional>

// A splitter between a main area and one viewer area after it. Each drag
// position is offered to a check that may refuse it, so the viewer keeps its
// last accepted size; moved() is emitted once, when the user lets go.
// Code may still collapse the viewer to 0 with setViewerSize().
class TSplitter : public QSplitter
{
    Q_OBJECT
public:
    using SizeCheck = std::function<bool(TSplitter *, int newViewerSize)>;

    explicit TSplitter(Qt::Orientation orientation, QWidget *parent = nullptr);

    void setSizeCheck(SizeCheck check) { m_check = std::move(check); }
    // Width (horizontal) or height (vertical) of the area after the handle.
    int viewerSize() const;
    void setViewerSize(int size);

Q_SIGNALS:
    void moved();

protected:
    QSplitterHandle *createHandle() override;

private:
    friend class TSplitterHandle;
    bool accepts(int newViewerSize) { return !m_check || m_check(this, newViewerSize); }

    SizeCheck m_check;
};
