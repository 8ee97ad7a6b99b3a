/*
 * Collects the TLS settings that MySQL-style option files hold for client programs.
 * ReadTlsSettings walks the files in the given order and readFile follows their include lines
 * recursively, all filling one TlsSettings and sharing one set of files already seen. Certificate
 * and key paths are overwritten by later lines, while the required and verify flags are only ever
 * raised, so the order of files matters for the paths.
 */
#include "dac/ClientOptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace dac {

namespace {

// An empty value counts as on, because an option written bare, such as "ssl", arrives here without
// one.
bool isOn(const QString &value)
{
    const QString v = value.trimmed().toLower();
    return v.isEmpty() || v == u"1" || v == u"on" || v == u"true" || v == u"yes";
}

QString unquoted(QString value)
{
    value = value.trimmed();
    // Strips one pair of matching quotes; the size test keeps a lone quote character from counting
    // as both ends.
    if (value.size() >= 2 && (value.startsWith(u'"') || value.startsWith(u'\''))
        && value.endsWith(value.front()))
        value = value.mid(1, value.size() - 2);
    return value;
}

void readFile(const QString &path, TlsSettings &s, QSet<QString> &seen)
{
    // Each file once, however often it is named: folders that include
    // themselves or each other would otherwise be read again at every level.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    // The canonical path is empty for a file that does not exist, so missing files are passed over
    // silently.
    if (canonical.isEmpty() || seen.contains(canonical))
        return;
    seen.insert(canonical);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    s.filesRead << canonical;
    const QDir here = QFileInfo(path).dir();
    // Local to each file: an included file starts outside any group, and the including file goes
    // on in its own group afterwards.
    bool inClientGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';'))
            continue;
        // Must be tested before "!include", which is a prefix of it.
        if (line.startsWith(QLatin1String("!includedir"))) {
            const QDir dir(here.absoluteFilePath(line.mid(11).trimmed()));
            // Sorted by name, so which file has the last word on a path does not depend on the
            // file system's order.
            for (const QString &name : dir.entryList({QStringLiteral("*.cnf")}, QDir::Files, QDir::Name))
                readFile(dir.absoluteFilePath(name), s, seen);
            continue;
        }
        if (line.startsWith(QLatin1String("!include"))) {
            readFile(here.absoluteFilePath(line.mid(8).trimmed()), s, seen);
            continue;
        }
        if (line.startsWith(u'[')) {
            const QString group = line.mid(1, line.indexOf(u']') - 1).trimmed().toLower();
            inClientGroup = group == u"client" || group == u"client-server" || group == u"client-mariadb";
            continue;
        }
        if (!inClientGroup)
            continue;
        const qsizetype eq = line.indexOf(u'=');
        // Underscores become hyphens before the prefix is cut, so "loose_ssl_ca" turns into
        // "loose-ssl-ca" and then "ssl-ca".
        QString key = (eq < 0 ? line : line.left(eq)).trimmed().toLower().replace(u'_', u'-');
        if (key.startsWith(QLatin1String("loose-")))
            key = key.mid(6);
        const QString value = eq < 0 ? QString() : unquoted(line.mid(eq + 1));
        bool asked = false;
        if (key == u"ssl") {
            asked = isOn(value);
        } else if (key == u"ssl-mode") {
            const QString mode = value.toUpper();
            asked = mode == u"REQUIRED" || mode == u"VERIFY_CA" || mode == u"VERIFY_IDENTITY";
            s.verify = s.verify || mode == u"VERIFY_CA" || mode == u"VERIFY_IDENTITY";
        } else if (key == u"ssl-verify-server-cert") {
            asked = isOn(value);
            s.verify = s.verify || asked;
        } else if (key == u"ssl-ca") {
            s.ca = value;
        } else if (key == u"ssl-capath") {
            s.caPath = value;
        } else if (key == u"ssl-cert") {
            s.cert = value;
        } else if (key == u"ssl-key") {
            s.key = value;
        }
        if (asked) {
            s.required = true;
            // Names the last file that asked for TLS, which may be an included one.
            s.source = path;
        }
    }
}

} // namespace

QStringList StandardOptionFiles()
{
    // From system-wide to the user's own file, so the user's paths, read last, replace the others.
    QStringList files{QStringLiteral("/etc/my.cnf"), QStringLiteral("/etc/mysql/my.cnf")};
    if (const QString home = qEnvironmentVariable("MYSQL_HOME"); !home.isEmpty())
        files << home + QStringLiteral("/my.cnf");
    files << QDir::homePath() + QStringLiteral("/.my.cnf");
    return files;
}

TlsSettings ReadTlsSettings(const QStringList &files)
{
    TlsSettings s;
    QSet<QString> seen;
    for (const QString &file : files)
        readFile(file, s, seen);
    return s;
}

} // namespace dac
