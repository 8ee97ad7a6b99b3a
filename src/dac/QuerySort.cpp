#include "dac/Query.h"

#include <mysql.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace dac {

namespace {

struct SortKey
{
    int field = 0;
    bool descending = false;
    bool caseInsensitive = false;
};

std::vector<SortKey> parseKeys(const QString &text, const Query &query)
{
    std::vector<SortKey> keys;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        // One segment: a name, then option words, up to ";" or ",".
        while (i < n && text.at(i).isSpace())
            ++i;
        if (i >= n)
            break;
        if (text.at(i) == u';' || text.at(i) == u',') {
            ++i;
            continue;
        }
        QString name;
        if (text.at(i) == u'`') {
            ++i;
            for (;;) {
                if (i >= n)
                    throw DorvaneError(QStringLiteral("Invalid IndexFieldNames format!"));
                if (text.at(i) == u'`') {
                    if (i + 1 < n && text.at(i + 1) == u'`') {
                        name += u'`';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                name += text.at(i++);
            }
        } else {
            while (i < n && !text.at(i).isSpace() && text.at(i) != u';' && text.at(i) != u',')
                name += text.at(i++);
        }
        SortKey key;
        const Field *field = query.FieldByName(name);
        key.field = field->Index();
        key.caseInsensitive = field->CaseInsensitive();
        for (;;) {
            while (i < n && text.at(i).isSpace())
                ++i;
            if (i >= n || text.at(i) == u';' || text.at(i) == u',')
                break;
            QString word;
            while (i < n && !text.at(i).isSpace() && text.at(i) != u';' && text.at(i) != u',')
                word += text.at(i++);
            const QString option = word.toUpper();
            if (option == u"ASC")
                key.descending = false;
            else if (option == u"DESC")
                key.descending = true;
            else if (option == u"CIS")
                key.caseInsensitive = true;
            else
                throw DorvaneError(QStringLiteral("Invalid IndexFieldNames format!"));
        }
        keys.push_back(key);
    }
    return keys;
}

int compareBytes(QByteArrayView a, QByteArrayView b)
{
    const int c = std::memcmp(a.data(), b.data(), size_t(std::min(a.size(), b.size())));
    if (c != 0)
        return c;
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Case-insensitive order of UTF-8 text; plain ASCII is compared in place.
int compareText(QByteArrayView a, QByteArrayView b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
        if ((x | y) & 0x80)
            return QString::compare(QString::fromUtf8(a.sliced(i)), QString::fromUtf8(b.sliced(i)),
                                    Qt::CaseInsensitive);
        if (x >= 'A' && x <= 'Z')
            x += 32;
        if (y >= 'A' && y <= 'Z')
            y += 32;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Exact order of decimal numbers written as text ("-12.50", "3").
int compareDecimal(QByteArrayView a, QByteArrayView b)
{
    const bool negA = !a.isEmpty() && a[0] == '-';
    const bool negB = !b.isEmpty() && b[0] == '-';
    if (negA != negB)
        return negA ? -1 : 1;
    auto strip = [](QByteArrayView v) {
        if (!v.isEmpty() && (v[0] == '-' || v[0] == '+'))
            v = v.sliced(1);
        while (v.size() > 1 && v[0] == '0' && v[1] != '.')
            v = v.sliced(1);
        return v;
    };
    const QByteArrayView x = strip(a), y = strip(b);
    const qsizetype dotX = x.indexOf('.') < 0 ? x.size() : x.indexOf('.');
    const qsizetype dotY = y.indexOf('.') < 0 ? y.size() : y.indexOf('.');
    int c = dotX != dotY ? (dotX < dotY ? -1 : 1) : 0;
    if (c == 0) {
        // Same number of integer digits: compare digit by digit, missing fraction digits as 0.
        const qsizetype len = std::max(x.size(), y.size());
        for (qsizetype i = 0; i < len && c == 0; ++i) {
            const char dx = i < x.size() ? x[i] : '0';
            const char dy = i < y.size() ? y[i] : '0';
            if (dx != dy)
                c = dx < dy ? -1 : 1;
        }
    }
    return negA ? -c : c;
}

long double timeSeconds(QByteArrayView v)
{
    // [-]H...H:MM:SS[.ffffff]
    bool negative = !v.isEmpty() && v[0] == '-';
    if (negative)
        v = v.sliced(1);
    long double total = 0;
    long double part = 0;
    long double fraction = 0, scale = 1;
    bool inFraction = false;
    for (char c : v) {
        if (c == ':') {
            total = total * 60 + part;
            part = 0;
        } else if (c == '.') {
            inFraction = true;
        } else if (c >= '0' && c <= '9') {
            if (inFraction)
                fraction += (c - '0') * (scale /= 10);
            else
                part = part * 10 + (c - '0');
        }
    }
    total = total * 60 + part + fraction;
    return negative ? -total : total;
}

quint64 bitNumber(QByteArrayView bytes)
{
    quint64 v = 0;
    for (char c : bytes)
        v = (v << 8) | quint8(c);
    return v;
}

} // namespace

void Query::SetIndexFieldNames(const QString &keysText)
{
    if (!m_active) {
        m_indexFieldNames = keysText;
        return;
    }
    const std::vector<SortKey> keys = parseKeys(keysText, *this);
    ensureBrowseForMove();
    const RowId current = m_order.empty() ? 0 : m_order[size_t(m_pos)];

    m_order = m_serverOrder;
    if (!keys.empty()) {
        // Numbers are compared as numbers, read once per row.
        struct Prepared
        {
            SortKey key;
            enum class Kind { Number, Decimal, Text, Bytes, Time } kind;
            std::vector<long double> numbers;
        };
        std::vector<Prepared> prepared;
        for (const SortKey &k : keys) {
            Prepared p{k, Prepared::Kind::Bytes, {}};
            const Field *f = m_fields[size_t(k.field)].get();
            switch (f->fieldType()) {
            case FieldType::ftInteger:
            case FieldType::ftLargeint:
            case FieldType::ftFloat:
                p.kind = Prepared::Kind::Number;
                p.numbers.resize(m_store.rowCount());
                for (RowId r : m_order) {
                    if (m_store.isNull(r, k.field))
                        continue;
                    const QByteArrayView v = m_store.value(r, k.field);
                    if (f->m_mysqlType == MYSQL_TYPE_BIT) {
                        p.numbers[r] = (long double)bitNumber(v);
                    } else {
                        const QByteArray text = v.toByteArray();
                        p.numbers[r] = std::strtold(text.constData(), nullptr);
                    }
                }
                break;
            case FieldType::ftBCD:
                p.kind = Prepared::Kind::Decimal;
                break;
            case FieldType::ftTime:
                p.kind = Prepared::Kind::Time;
                p.numbers.resize(m_store.rowCount());
                for (RowId r : m_order)
                    if (!m_store.isNull(r, k.field))
                        p.numbers[r] = timeSeconds(m_store.value(r, k.field));
                break;
            case FieldType::ftString:
            case FieldType::ftMemo:
                p.kind = k.caseInsensitive ? Prepared::Kind::Text : Prepared::Kind::Bytes;
                break;
            default: // dates and date-times in their fixed format, bytes
                p.kind = k.caseInsensitive && f->fieldType() != FieldType::ftDate
                                 && f->fieldType() != FieldType::ftDateTime && f->fieldType() != FieldType::ftBytes
                                 && f->fieldType() != FieldType::ftBlob
                             ? Prepared::Kind::Text : Prepared::Kind::Bytes;
            }
            prepared.push_back(std::move(p));
        }
        const RowStore &store = m_store;
        std::stable_sort(m_order.begin(), m_order.end(), [&](RowId a, RowId b) {
            for (const Prepared &p : prepared) {
                const int f = p.key.field;
                const bool nullA = store.isNull(a, f), nullB = store.isNull(b, f);
                int c = 0;
                if (nullA || nullB) {
                    c = nullA == nullB ? 0 : nullA ? -1 : 1;
                } else {
                    switch (p.kind) {
                    case Prepared::Kind::Number:
                    case Prepared::Kind::Time:
                        c = p.numbers[a] < p.numbers[b] ? -1 : p.numbers[b] < p.numbers[a] ? 1 : 0;
                        break;
                    case Prepared::Kind::Decimal:
                        c = compareDecimal(store.value(a, f), store.value(b, f));
                        break;
                    case Prepared::Kind::Text:
                        c = compareText(store.value(a, f), store.value(b, f));
                        break;
                    case Prepared::Kind::Bytes:
                        c = compareBytes(store.value(a, f), store.value(b, f));
                        break;
                    }
                }
                if (c != 0)
                    return p.key.descending ? c > 0 : c < 0;
            }
            return false;
        });
    }
    m_indexFieldNames = keysText;
    if (!m_order.empty()) {
        const auto it = std::find(m_order.begin(), m_order.end(), current);
        m_pos = it == m_order.end() ? 0 : int(it - m_order.begin());
    }
    Q_EMIT LayoutChanged();
    if (!m_order.empty())
        Q_EMIT AfterScroll();
}

} // namespace dac
