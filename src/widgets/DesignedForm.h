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

class QPushButton;

// Widens a button, about its centre, when its caption does not fit its designed width.
void FitCaption(QPushButton *button);

// A caption at its designed place, sized to its text whatever the font; when the
// text is wider than the designed room, it ends just before the control it names.
QLabel *PlaceLabel(QWidget *parent, const char *name, const QString &text, int left, int top,
                   QWidget *buddy = nullptr);
