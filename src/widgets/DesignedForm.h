#pragma once

#include <QString>

class QLabel;
class QWidget;

// The windows' layouts are measured for an 8-point font.
void UseDesignedFont(QWidget *form);

// Puts a control at its designed place under its designed name.
template <typename W>
W *Place(W *widget, const char *name, int left, int top, int width, int height)
{
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

// A caption at its designed place, sized to its text whatever the font.
QLabel *PlaceLabel(QWidget *parent, const char *name, const QString &text, int left, int top);
