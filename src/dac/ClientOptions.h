#pragma once

#include <QString>
#include <QStringList>

namespace dac {

// What the user's MySQL/MariaDB option files say about encrypting sessions
// ([client], [client-server] and [client-mariadb] groups). Only settings that
// ask for more protection are taken: a file cannot turn encryption off here.
struct TlsSettings
{
    bool required = false; // ssl, ssl-mode=REQUIRED or stronger
    bool verify = false;   // ssl-verify-server-cert, ssl-mode=VERIFY_CA / VERIFY_IDENTITY
    QString ca, caPath, cert, key;
    QString source; // the file that asked for encryption, for messages
    QStringList filesRead; // each file read, once, in the order read (resolved paths)
};

// The option files the standard clients read, in their order.
QStringList StandardOptionFiles();

// Reads the files (missing ones are skipped), following !include and !includedir;
// a file named again, by any path, is not read again.
TlsSettings ReadTlsSettings(const QStringList &files);

} // namespace dac
