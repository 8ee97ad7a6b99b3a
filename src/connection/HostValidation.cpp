/*
 * Decides whether a typed host may be connected to and converts number fields to integers.
 * IsValidHost accepts a dotted address, a domain name or "localhost"; the address check splits the
 * text at its dots and runs each part through ConvertInteger, which StrToInt wraps for callers
 * that want an exception instead of an empty result.
 */
#include "connection/HostValidation.h"

#include "common/Errors.h"

std::optional<qint32> ConvertInteger(const QString &text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text.at(i) == u' ')
        ++i;
    bool negative = false;
    if (i < n && (text.at(i) == u'+' || text.at(i) == u'-')) {
        negative = text.at(i) == u'-';
        ++i;
    }
    bool hex = false;
    if (i < n && (text.at(i) == u'$' || text.at(i) == u'x' || text.at(i) == u'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < n && text.at(i) == u'0' && (text.at(i + 1) == u'x' || text.at(i + 1) == u'X')) {
        hex = true;
        i += 2;
    }
    if (i >= n)
        return std::nullopt;
    quint64 value = 0;
    for (; i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (hex && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (hex && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            return std::nullopt;
        value = value * (hex ? 16 : 10) + quint64(digit);
        // Checked after each digit, so value is at most 32 bits wide before the next
        // multiplication and cannot overflow 64 bits, however long the text.
        if (value > 0xffffffffULL)
            return std::nullopt;
    }
    if (hex) {
        // The digits are a 32-bit pattern; the sign negates it.
        const qint32 pattern = qint32(quint32(value));
        // "$FFFFFFFF" gives -1 and "-$1" also gives -1. Negating as unsigned keeps "-$80000000"
        // defined: it stays the lowest 32-bit value.
        return negative ? qint32(0u - quint32(pattern)) : pattern;
    }
    // The negative range reaches one further: "-2147483648" converts, "2147483648" does not.
    if (negative)
        return value <= 0x80000000ULL ? std::optional<qint32>(qint32(-qint64(value))) : std::nullopt;
    return value <= 0x7fffffffULL ? std::optional<qint32>(qint32(value)) : std::nullopt;
}

qint32 StrToInt(const QString &text)
{
    if (const auto value = ConvertInteger(text))
        return *value;
    throw DorvaneError(QStringLiteral("''%1'' is not a valid integer value").arg(text));
}

bool IsValidIP(const QString &text)
{
    QString rest = text;
    auto octet = [](const QString &part) {
        const auto v = ConvertInteger(part);
        return v && *v >= 0 && *v <= 255;
    };
    for (int i = 0; i < 3; ++i) {
        const qsizetype dot = rest.indexOf(u'.');
        // A missing dot passes an empty part, which ConvertInteger refuses, so "10.0.1" fails. A
        // fifth part stays in the last piece, where its dot is refused.
        if (!octet(dot < 0 ? QString() : rest.left(dot)))
            return false;
        rest = rest.mid(dot + 1);
    }
    return octet(rest);
}

bool IsValidDomain(const QString &h)
{
    // Up to 253 characters, as DNS allows.
    if (h.isEmpty() || h.size() > 253)
        return false;
    const qsizetype last = h.lastIndexOf(u'.');
    if (last < 0)
        return false;
    if (h.contains(QStringLiteral("www.")))
        return false;
    if (h.size() - (last + 1) < 2)
        return false;

    QString t;
    t.reserve(h.size());
    // Only ASCII capitals are lowered; other letters stay and fail the allowed list below.
    for (QChar c : h)
        t += (c >= u'A' && c <= u'Z') ? QChar(c.unicode() + 32) : c;
    qsizetype begin = 0, end = t.size();
    while (begin < end && t.at(begin).unicode() <= 32)
        ++begin;
    while (end > begin && t.at(end - 1).unicode() <= 32)
        --end;
    t = t.mid(begin, end - begin);

    if (t.endsWith(u'.') || t.startsWith(u'.') || t.startsWith(u'-'))
        return false;
    static const QString allowed = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789-.");
    for (QChar c : t)
        if (!allowed.contains(c))
            return false;
    const QString top = t.mid(t.lastIndexOf(u'.') + 1);
    for (QChar c : top)
        if ((c >= u'0' && c <= u'9') || c == u'-')
            return false;
    return true;
}

bool IsValidHost(const QString &text)
{
    // "localhost" needs its own test, as a domain must contain a dot; it is compared
    // case-sensitively.
    return IsValidIP(text) || IsValidDomain(text) || text == u"localhost";
}
