/*
 * Packs version entries into one byte buffer and reads them back by path. The constructor writes
 * the records that queryValue walks, then uses queryValue itself to cache the first translation
 * pair. GetVersionInfos turns that pair into the name of a string block and copies the block's
 * values, trimmed, into the record.
 */
#include "about/VersionInfo.h"

#include "common/FUNC_PROC_U.h"

#include <QStringList>

#include <QtEndian>

#include <cstring>

namespace {
constexpr std::string_view kTranslationPath = "\\VarFileInfo\\Translation";

// Block and key names are matched without regard to letter case.
bool sameKey(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Folds ASCII letters only, so the result does not depend on the locale.
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}
} // namespace

VersionData::VersionData(std::span<const VersionEntry> entries)
{
    // A 3-byte path with a 5-byte value needs 3 + 1 + 4 + 5 = 13 bytes. This sum must match what
    // the writing loop below advances by, as that loop checks no bounds.
    qsizetype size = 0;
    for (const auto &e : entries)
        size += qsizetype(e.path.size() + 1 + 4 + e.value.size());
    m_buffer = QByteArray(size, '\0');
    char *out = m_buffer.data();
    for (const auto &e : entries) {
        std::memcpy(out, e.path.data(), e.path.size());
        // The skipped byte is already zero from the fill above and ends the path for queryValue.
        out += e.path.size() + 1;
        qToLittleEndian<quint32>(quint32(e.value.size()), out);
        out += 4;
        std::memcpy(out, e.value.data(), e.value.size());
        out += e.value.size();
    }
    // Must follow the copying, as it searches the finished buffer. Bytes 09 04 B0 04 give 0x0409
    // and 0x04B0.
    if (const auto t = queryValue(kTranslationPath); t && t->size() >= 4)
        m_translation = std::pair(qFromLittleEndian<quint16>(t->data()),
                                  qFromLittleEndian<quint16>(t->data() + 2));
}

// The first match wins. The view points into m_buffer, so it must not outlive this object.
std::optional<QByteArrayView> VersionData::queryValue(std::string_view path) const
{
    const char *p = m_buffer.constData();
    const char *end = p + m_buffer.size();
    while (p < end) {
        const std::string_view name(p);
        p += name.size() + 1;
        if (end - p < 4)
            break;
        const quint32 length = qFromLittleEndian<quint32>(p);
        p += 4;
        // Comparing with the bytes left, before p moves, keeps an oversized length from carrying p
        // past the end.
        if (quint64(end - p) < length)
            break;
        if (sameKey(name, path))
            return QByteArrayView(p, length);
        p += length;
    }
    return std::nullopt;
}

void GetVersionInfos(const VersionData &data, TVersionInfos &infos)
{
    const auto translation = data.firstTranslation();
    if (!data.isLoaded() || !translation)
        return;
    // 0x0409 and 0x04B0 give "040904b0".
    const QString block = QString::asprintf("%.4x%.4x", translation->first, translation->second);

    const std::pair<const char *, QString TVersionInfos::*> keys[] = {
        {"CompanyName", &TVersionInfos::CompanyName},
        {"FileDescription", &TVersionInfos::FileDescription},
        {"FileVersion", &TVersionInfos::FileVersion},
        {"InternalName", &TVersionInfos::InternalName},
        {"LegalCopyright", &TVersionInfos::LegalCopyright},
        {"LegalTradeMarks", &TVersionInfos::LegalTradeMarks},
        {"OriginalFilename", &TVersionInfos::OriginalFilename},
        {"ProductName", &TVersionInfos::ProductName},
        {"ProductVersion", &TVersionInfos::ProductVersion},
        {"Comments", &TVersionInfos::Comments},
        {"Author", &TVersionInfos::Author},
    };
    for (const auto &[key, field] : keys) {
        const std::string path = "\\StringFileInfo\\" + block.toStdString() + "\\" + key;
        // A missing key leaves its field as the caller passed it.
        if (const auto value = data.queryValue(path))
            infos.*field = TrimText(QString::fromUtf8(*value));
    }

    // Parts may start with blanks; "2.1.10.5" gives "2.1".
    QStringList parts = infos.ProductVersion.split(u'.');
    // A version without a dot leaves ShortVersion untouched.
    if (parts.size() < 2)
        return;
    auto skipBlanks = [](const QString &s) {
        qsizetype i = 0;
        while (i < s.size() && s.at(i) == u' ')
            ++i;
        return s.mid(i);
    };
    infos.ShortVersion = skipBlanks(parts.at(0)) + u'.' + skipBlanks(parts.at(1));
}

void GetVersionInfos(TVersionInfos &infos)
{
    GetVersionInfos(ProgramVersionData(), infos);
}
