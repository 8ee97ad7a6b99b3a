#include "platform/Sounds.h"

#include <QApplication>

namespace platform {

void playSound(SoundKind)
{
    // The desktop offers one alert sound to Qt programs.
    QApplication::beep();
}

} // namespace platform
