#include "widgets/DesignedForm.h"

#include <QLabel>

void UseDesignedFont(QWidget *form)
{
    QFont designed = form->font();
    designed.setPointSize(8);
    form->setFont(designed);
}

QLabel *PlaceLabel(QWidget *parent, const char *name, const QString &text, int left, int top)
{
    auto *label = new QLabel(text, parent);
    if (name)
        label->setObjectName(QString::fromLatin1(name));
    label->move(left, top);
    label->adjustSize();
    return label;
}
