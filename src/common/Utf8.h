#pragma once

#include <QByteArray>

#include <cstddef>

// Appends one code point as UTF-8, without a round trip through QString.
inline void AppendUtf8(QByteArray &out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

constexpr char32_t kCodePoints = 0x110000;
constexpr char32_t kReplacementChar = 0xFFFD;

// The code point at `i` of UTF-8 text, moving past it; a byte that starts no
// valid sequence reads as U+FFFD on its own, as the server would show it.
inline char32_t NextUtf8Char(const unsigned char *s, std::size_t n, std::size_t &i)
{
    const unsigned char c = s[i];
    if (c < 0x80) {
        ++i;
        return c;
    }
    const int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 ? 1 : -1;
    if (extra < 0 || c > 0xF4 || i + std::size_t(extra) >= n) {
        ++i;
        return kReplacementChar;
    }
    char32_t cp = c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        const unsigned char t = s[i + std::size_t(k)];
        if ((t & 0xC0) != 0x80) {
            ++i;
            return kReplacementChar;
        }
        cp = (cp << 6) | (t & 0x3F);
    }
    // Overlong forms, surrogates and values past the last code point are not characters.
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp >= kCodePoints || (cp >= 0xD800 && cp < 0xE000)) {
        ++i;
        return kReplacementChar;
    }
    i += std::size_t(extra) + 1;
    return cp;
}
