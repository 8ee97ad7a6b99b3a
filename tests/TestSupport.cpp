/*
 * Stands in for the person at the keyboard and supplies what the tests need from outside the
 * program: a database login, a quieter log and an independent RTF reader. The prompter's overrides
 * take their replies from queues that a test fills beforehand, and record the boxes and suggested
 * names for it to check afterwards. File and folder requests all draw on one queue, so names must
 * be queued in the order the dialogs come up. The server login is read anew from an option file on
 * each call, while the log filter is installed once and stays.
 */
#include "TestSupport.h"

#include <QDialog>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

QMessageBox::StandardButton ScriptedPrompter::message(QWidget *, QMessageBox::Icon icon, const QString &title,
                                                      const QString &text, QMessageBox::StandardButtons buttons,
                                                      QMessageBox::StandardButton)
{
    boxes.append({icon, title, text, buttons});
    if (!answers.empty()) {
        const auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
    // With no answer queued, a box offering Yes and No gets No, so a forgotten answer declines
    // rather than confirms.
    return buttons.testFlag(QMessageBox::Ok) ? QMessageBox::Ok : QMessageBox::No;
}

int ScriptedPrompter::choose(QWidget *, QMessageBox::Icon icon, const QString &title, const QString &text,
                             const QStringList &offered, int)
{
    boxes.append({icon, title, text, QMessageBox::NoButton});
    // Grows only here, while boxes also grows in message(), so the two lists' indexes differ once
    // a test mixes both kinds.
    choicesOffered << offered;
    if (!choices.empty()) {
        const int answer = choices.front();
        choices.pop_front();
        return answer;
    }
    return int(offered.size()) - 1;
}

QString ScriptedPrompter::openFileName(QWidget *, const QString &, const QString &)
{
    if (fileNames.empty())
        return {};
    QString name = fileNames.front();
    fileNames.pop_front();
    return name;
}

QString ScriptedPrompter::saveFileName(QWidget *parent, const QString &title, const QString &filter,
                                       const QString &suggestedName)
{
    // Noted before the branch, so the proposed name is recorded for the real dialog too.
    suggestedNames << suggestedName;
    if (realSaveDialog)
        return Prompter::saveFileName(parent, title, filter, suggestedName);
    return openFileName(parent, title, filter);
}

QString ScriptedPrompter::folderName(QWidget *parent, const QString &title, const QString &)
{
    return openFileName(parent, title, QString());
}

int ScriptedPrompter::execDialog(QDialog &dialog)
{
    // Without onDialog the dialog is accepted without being shown or run.
    return onDialog ? onDialog(dialog) : int(QDialog::Accepted);
}

TestServer TestServer::fromEnvironment()
{
    TestServer s;
    const QString dir = qEnvironmentVariable("DORVANE_TEST_DB_DIR");
    QFile cnf(dir + QStringLiteral("/client.cnf"));
    // An empty dir is tested first, so a client.cnf in the root folder is never opened. qFatal
    // ends the whole test program.
    if (dir.isEmpty() || !cnf.open(QIODevice::ReadOnly))
        qFatal("the test database server is not running (DORVANE_TEST_DB_DIR=%s)", qPrintable(dir));
    for (const QByteArray &raw : cnf.readAll().split('\n')) {
        // Only the first equals sign splits the line: password=a=b gives the value a=b. Section
        // headings have none and are skipped.
        const qsizetype eq = raw.indexOf('=');
        if (eq < 0)
            continue;
        const QString key = QString::fromUtf8(raw.left(eq)).trimmed();
        QString value = QString::fromUtf8(raw.mid(eq + 1)).trimmed();
        // Option-file values may be quoted, with backslash escapes inside.
        if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"')) {
            QString plain;
            // Walks between the outer quotes and takes the character after a backslash as it
            // stands, so "a\"b" becomes a"b. The i + 2 bound keeps the closing quote from being
            // taken as an escaped character.
            for (qsizetype i = 1; i + 1 < value.size(); ++i)
                plain += value.at(i) == u'\\' && i + 2 < value.size() ? value.at(++i) : value.at(i);
            value = plain;
        }
        if (key == u"host")
            s.host = value;
        else if (key == u"port")
            s.port = value.toInt();
        else if (key == u"user")
            s.user = value;
        else if (key == u"password")
            s.password = value;
    }
    // toInt() gives 0 for a port that is not a number, so that is caught along with a missing one.
    // Host and password may stay empty.
    if (s.port == 0 || s.user.isEmpty())
        qFatal("incomplete server settings in %s", qPrintable(cnf.fileName()));
    return s;
}

namespace {
QtMessageHandler g_testLog = nullptr;

void filterOffscreen(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1String("does not support propagateSizeHints")))
        return;
    g_testLog(type, context, message);
}
} // namespace

void QuietOffscreenWarnings()
{
    // A second install would return filterOffscreen itself as the previous handler, and each
    // message passed on would then recurse without end.
    if (!g_testLog)
        g_testLog = qInstallMessageHandler(filterOffscreen);
}

QStringList TextByLibreOffice(const QList<QByteArray> &documents)
{
    // One null string per document from the start, so results match documents by index even after
    // an early return.
    QStringList texts;
    for (qsizetype k = 0; k < documents.size(); ++k)
        texts << QString();
    const QString office = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (office.isEmpty()) {
        QTest::qFail("LibreOffice (soffice) is needed: scripts/install-deps installs it", __FILE__, __LINE__);
        return texts;
    }
    QTemporaryDir dir;
    QStringList files;
    for (qsizetype k = 0; k < documents.size(); ++k) {
        files << dir.filePath(QStringLiteral("d%1.rtf").arg(k));
        // Closed at the end of each pass, so the data is on disk before LibreOffice starts.
        QFile out(files.back());
        if (!out.open(QIODevice::WriteOnly) || out.write(documents.at(k)) != documents.at(k).size()) {
            QTest::qFail("cannot write a document for LibreOffice", __FILE__, __LINE__);
            return texts;
        }
    }
    // A profile of its own: no clash with another LibreOffice running, nothing left behind.
    QProcess convert;
    convert.start(office, QStringList{QStringLiteral("-env:UserInstallation=")
                                          + QUrl::fromLocalFile(dir.filePath(QStringLiteral("profile"))).toString(),
                                      QStringLiteral("--headless"), QStringLiteral("--convert-to"),
                                      QStringLiteral("txt:Text (encoded):UTF8"), QStringLiteral("--outdir"), dir.path()}
                          + files);
    // Waits up to ten minutes; a program that failed to start also ends up here.
    if (!convert.waitForFinished(600000) || convert.exitCode() != 0) {
        QTest::qFail("LibreOffice did not convert the documents", __FILE__, __LINE__);
        return texts;
    }
    for (qsizetype k = 0; k < documents.size(); ++k) {
        QFile in(dir.filePath(QStringLiteral("d%1.txt").arg(k)));
        if (in.open(QIODevice::ReadOnly))
            texts[k] = QString::fromUtf8(in.readAll());
    }
    return texts;
}
