#pragma once

#include <QString>

#include <optional>

// The text-to-integer conversion of host parts and the port: leading blanks,
// an optional sign, then decimal digits within the signed 32-bit range or a
// hexadecimal 32-bit pattern after "$", "x", "X", "0x" or "0X"; nothing after.
std::optional<qint32> ConvertInteger(const QString &text);
// The same, raising "''%s'' is not a valid integer value" on failure.
qint32 StrToInt(const QString &text);

bool IsValidIP(const QString &text);
bool IsValidDomain(const QString &text);
bool IsValidHost(const QString &text);
