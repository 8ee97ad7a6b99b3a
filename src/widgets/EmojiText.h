#pragma once

#include <QList>
#include <QString>
#include <QTextLayout>

class QModelIndex;
class QPainter;
class QStyleOptionViewItem;
class QWidget;

// Emoji drawn in colour where the platform's font has a monochrome glyph of
// its own for them (DejaVu Sans draws 😀 and ❤ in black): the runs that are
// emoji get the colour emoji font. Rich text widgets fall back to it by
// themselves only for characters the first font lacks.

// The family of the installed colour emoji font; empty when there is none.
const QString &ColorEmojiFamily();
// The stretches of `text` that are emoji (pictographs, flags, sequences with
// the emoji variation selector, joiners and skin tones), formatted with `font`
// as the family of the emoji font.
QList<QTextLayout::FormatRange> EmojiRuns(const QString &text, const QFont &font);
// Paints an item view cell whose text holds emoji, the text's emoji in colour;
// false (nothing painted) when the text has none or no colour font is installed.
bool PaintItemWithColorEmoji(QPainter *painter, const QStyleOptionViewItem &option, const QWidget *widget);
