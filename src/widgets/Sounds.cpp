#include "widgets/Sounds.h"

#include <QApplication>

void playSound(SoundKind)
{
    // The desktop offers one alert sound to Qt programs.
    QApplication::beep();
}
