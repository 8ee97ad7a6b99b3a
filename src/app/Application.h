#pragma once

#include <QApplication>

// Names the program, chooses the icon theme once, and catches what an event
// handler lets through so that the event loop goes on.
class DorvaneApplication : public QApplication
{
    Q_OBJECT
public:
    DorvaneApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;
};
