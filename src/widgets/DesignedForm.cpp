/*
 * Helpers that keep fixed window layouts usable when the real font makes captions wider than
 * planned.
 */
#include "widgets/DesignedForm.h"

#include <QLabel>
#include <QPushButton>
#include <QStyle>

void UseDesignedFont(QWidget *form)
{
    QFont designed = form->font();
    designed.setPointSize(8);
    form->setFont(designed);
}

QLabel *PlaceLabel(QWidget *parent, const char *name, const QString &text, int left, int top, QWidget *buddy)
{
    constexpr int kGap = 4;
    auto *label = new QLabel(text, parent);
    if (name)
        label->setObjectName(QString::fromLatin1(name));
    label->move(left, top);
    label->adjustSize();
    if (buddy) {
        label->setBuddy(buddy);
        // With the buddy at 100, a label at 10 that is 90 wide ends at 99 and lacks the gap, so it
        // moves to 100 - 4 - 90 = 6.
        if (label->geometry().right() + kGap >= buddy->x())
            label->move(buddy->x() - kGap - label->width(), top);
    }
    return label;
}

void FitCaption(QPushButton *button)
{
    const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
    // The ampersand marks the shortcut letter and is not drawn, so it must not count towards the
    // width.
    const int needed = button->fontMetrics().horizontalAdvance(QString(button->text()).remove(u'&'))
                       + (button->icon().isNull() ? 0 : button->iconSize().width() + 4) + 2 * margin + 2;
    if (needed <= button->width())
        return;
    // A button at 100, 75 wide and needing 95, grows by 20 and moves to 90.
    const int grow = needed - button->width();
    button->setGeometry(button->x() - grow / 2, button->y(), needed, button->height());
}
