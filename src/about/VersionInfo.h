#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <span>
#include <string_view>

// One value of a version resource, named by its block path, for example
// "\\StringFileInfo\\040904b0\\ProductName" or "\\VarFileInfo\\Translation".
struct VersionEntry
{
    std::string_view path;
    std::string_view value;
};

// A copy of a program's version resource and the lookups made on it.
class VersionData
{
public:
    VersionData() = default; // no version resource
    explicit VersionData(std::span<const VersionEntry> entries);

    bool isLoaded() const { return !m_buffer.isEmpty(); }
    // The value stored under a block path, if there is one.
    std::optional<QByteArrayView> queryValue(std::string_view path) const;
    // Language identifier and code page of the first translation entry.
    std::optional<std::pair<quint16, quint16>> firstTranslation() const { return m_translation; }

private:
    QByteArray m_buffer; // path '\0' length(4 bytes) value, one after another
    std::optional<std::pair<quint16, quint16>> m_translation;
};

struct TVersionInfos
{
    QString CompanyName;
    QString FileDescription;
    QString FileVersion;
    QString InternalName;
    QString LegalCopyright;
    QString LegalTradeMarks;
    QString OriginalFilename;
    QString ProductName;
    QString ProductVersion;
    QString ShortVersion;
    QString Comments;
    QString Author;
};

// The version data built into this program, loaded once per process.
const VersionData &ProgramVersionData();

// Fills the record from the version data; stops silently at the first step
// that cannot be done, keeping what was filled so far.
void GetVersionInfos(TVersionInfos &infos);
void GetVersionInfos(const VersionData &data, TVersionInfos &infos);
