/*
 * Finds the emoji in a text and draws item view cells with those stretches in a colour emoji font.
 * PaintItemWithColorEmoji gets the font family from ColorEmojiFamily and the stretches from
 * EmojiRuns, lets the style draw the cell without its text, then lays the text over it. When there
 * is nothing to colour it returns before painting, so the caller can draw the cell the usual way.
 */
#include "widgets/EmojiText.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionViewItem>

namespace {

// Characters shown as emoji on their own: the pictograph, symbol, transport,
// flag (regional indicator) and supplemental symbol blocks, skin tones included.
bool isPictograph(char32_t c)
{
    return c >= 0x1F000 && c <= 0x1FAFF;
}

// Characters that join or modify an emoji and belong to its run.
bool joinsEmoji(char32_t c)
{
    return c == 0x200D || c == 0xFE0F || c == 0x20E3 || (c >= 0xE0020 && c <= 0xE007F);
}

} // namespace

const QString &ColorEmojiFamily()
{
    // Looked up once, at the first call, and kept even when empty, so a font installed later is
    // not noticed while the program runs. The known names are tried in order before any other
    // family with "Color Emoji" in its name.
    static const QString family = [] {
        const QStringList families = QFontDatabase::families();
        for (const char *known : {"Noto Color Emoji", "Twemoji", "JoyPixels", "Apple Color Emoji", "EmojiOne Color"})
            if (families.contains(QLatin1String(known)))
                return QString::fromLatin1(known);
        for (const QString &f : families)
            if (f.contains(QLatin1String("Color Emoji"), Qt::CaseInsensitive))
                return f;
        return QString();
    }();
    return family;
}

QList<QTextLayout::FormatRange> EmojiRuns(const QString &text, const QFont &font)
{
    QList<QTextLayout::FormatRange> runs;
    QTextCharFormat format;
    format.setFont(font, QTextCharFormat::FontPropertiesAll);
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        // Where the next character starts, and the code point here.
        auto at = [&](qsizetype k, qsizetype *next) {
            const QChar c = text.at(k);
            // 😀 takes two UTF-16 units and is returned as one code point with next at k + 2. A
            // surrogate without its partner counts as a single unit, so the scan still moves on.
            if (c.isHighSurrogate() && k + 1 < n && text.at(k + 1).isLowSurrogate()) {
                *next = k + 2;
                return QChar::surrogateToUcs4(c, text.at(k + 1));
            }
            *next = k + 1;
            return char32_t(c.unicode());
        };
        qsizetype next = 0;
        const char32_t c = at(i, &next);
        qsizetype after = 0;
        // A character with the emoji variation selector after it is shown as emoji (❤️, ✔️, 1️⃣).
        const bool selected = next < n && at(next, &after) == 0xFE0F;
        // A joiner alone does not start a run; it takes a pictograph or a character with the
        // selector after it, which lets the plain digit in 1️⃣ begin one.
        if (!isPictograph(c) && !selected) {
            i = next;
            continue;
        }
        const qsizetype start = i;
        i = next;
        // Takes in everything that continues the run, neighbouring emoji included, so 1️⃣ gives
        // one run of three units and two emoji side by side share one.
        while (i < n) {
            qsizetype k = 0;
            const char32_t d = at(i, &k);
            qsizetype k2 = 0;
            const bool dSelected = k < n && at(k, &k2) == 0xFE0F;
            if (!isPictograph(d) && !joinsEmoji(d) && !dSelected)
                break;
            i = k;
        }
        QTextLayout::FormatRange run;
        // Start and length count UTF-16 units, as QTextLayout expects: in "a😀b" the run starts at
        // 1 and is 2 long.
        run.start = int(start);
        run.length = int(i - start);
        run.format = format;
        runs.push_back(run);
    }
    return runs;
}

bool PaintItemWithColorEmoji(QPainter *painter, const QStyleOptionViewItem &option, const QWidget *widget)
{
    if (ColorEmojiFamily().isEmpty() || option.text.isEmpty())
        return false;
    QFont emoji = option.font;
    emoji.setFamilies({ColorEmojiFamily()});
    const QList<QTextLayout::FormatRange> runs = EmojiRuns(option.text, emoji);
    if (runs.isEmpty())
        return false;
    QStyle *style = widget ? widget->style() : QApplication::style();
    QStyleOptionViewItem plain = option;
    // The style still draws background, selection, icon and check box; leaving the text in would
    // draw it twice.
    plain.text.clear();
    style->drawControl(QStyle::CE_ItemViewItem, &plain, painter, widget);

    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    // Measured with the original option, because the copy without text could yield a different
    // text area.
    const QRect area = style->subElementRect(QStyle::SE_ItemViewItemText, &option, widget).adjusted(margin, 0,
                                                                                                     -margin, 0);
    QString text = option.text;
    // Swaps one unit for one unit, so the run positions found in option.text remain valid.
    text.replace(u'\n', QChar::LineSeparator);
    QTextLayout layout(text, option.font);
    layout.setFormats(runs);
    QTextOption textOption(option.displayAlignment);
    textOption.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(textOption);
    layout.beginLayout();
    // Only one line is created, so text after a line break is not shown.
    QTextLine line = layout.createLine();
    if (line.isValid())
        line.setLineWidth(area.width());
    layout.endLayout();
    const qreal height = line.isValid() ? line.height() : 0;
    // Centres the line vertically: 20 high in an area 30 high starts 5 below its top.
    const QPointF origin(area.left(), area.top() + (area.height() - height) / 2);
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorGroup group = option.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
    painter->save();
    // The line does not wrap and is not shortened, so a long text would otherwise run into the
    // next cell.
    painter->setClipRect(area);
    painter->setPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    layout.draw(painter, origin);
    painter->restore();
    return true;
}
