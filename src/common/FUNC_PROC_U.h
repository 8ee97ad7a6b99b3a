#pragma once

#include <QString>

// Free functions shared by several windows.

// The message as the error box shows it: a full stop is appended when the
// last character's code is above that of the full stop.
QString WithFullStop(const QString &message);

// Leading and trailing blanks and control characters removed.
QString TrimText(const QString &text);

// A tool tip that shows the text as it is: Qt takes a tool tip that looks like
// HTML as rich text, and a name from the server must never load what it names.
QString PlainToolTip(const QString &text);
