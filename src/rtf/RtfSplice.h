#pragma once

#include "rtf/RtfReader.h"

#include <QByteArray>
#include <QString>

#include <vector>

class QTextDocument;

// An RTF document changed in place: text typed into what ReadRtf showed goes into
// the source where that text came from, and every other byte stays as it was.
class RtfSplice
{
public:
    // Reads `rtf` into `document` too, when given.
    explicit RtfSplice(const QByteArray &rtf, QTextDocument *document = nullptr);

    const QByteArray &source() const { return m_source; }
    const QString &text() const { return m_map.text; } // what a reading shows, as a document's raw text

    // Replaces `removed` characters of the text at `position` by `added`, in the
    // source. Returns why it cannot be done in place, and then changes nothing.
    // Text put back as it was before (an undo) gets back the bytes it had then.
    QString replace(qsizetype position, qsizetype removed, const QString &added);

private:
    struct Anchor
    {
        qsizetype at = -1;
        const RtfChar *state = nullptr;
    };
    Anchor insertionPoint(qsizetype position) const;
    bool bareWordEndsAt(qsizetype offset) const;

    void adopt(QByteArray source, RtfMap map);

    struct Earlier
    {
        QByteArray source;
        QString text;
    };

    QByteArray m_source;
    RtfMap m_map;
    std::vector<Earlier> m_earlier; // earlier states of this editing, oldest first, within a budget
    qsizetype m_earlierBytes = 0;
};
