#pragma once

#include <QLocale>
#include <QString>

#include <cstdint>

// Free functions shared by several windows.

// "Memory Used:  24,576 KB": the size in kilobytes with the locale's group
// separators and at most one decimal, left out when it rounds to 0.
QString FormatMemoryUsed(std::uint64_t bytes, const QLocale &locale = QLocale());

// The memory line of the status bar; empty when the counters cannot be read.
QString GetMemoryUsedText();
QString GetMemoryUsedText(const QString &statmPath);

// Gives freed memory back to the system; skipped when the counters are unreadable.
void TrimWorkingSet();

// The message as the error box shows it: a full stop is appended when the
// last character's code is above that of the full stop.
QString WithFullStop(const QString &message);

// Leading and trailing blanks and control characters removed.
QString TrimText(const QString &text);

// A tool tip that shows the text as it is: Qt takes a tool tip that looks like
// HTML as rich text, and a name from the server must never load what it names.
QString PlainToolTip(const QString &text);
