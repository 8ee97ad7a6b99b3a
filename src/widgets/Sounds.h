#pragma once

enum class SoundKind { Error, Warning, Information };

// The desktop's alert sound for a message box of the given kind.
void playSound(SoundKind kind);
