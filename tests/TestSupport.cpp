#include "TestSupport.h"

#include <QDialog>
#include <QFile>
#include <QProcessEnvironment>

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
    return buttons.testFlag(QMessageBox::Ok) ? QMessageBox::Ok : QMessageBox::No;
}

int ScriptedPrompter::choose(QWidget *, QMessageBox::Icon icon, const QString &title, const QString &text,
                             const QStringList &offered, int)
{
    boxes.append({icon, title, text, QMessageBox::NoButton});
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
    suggestedNames << suggestedName;
    if (realSaveDialog)
        return Prompter::saveFileName(parent, title, filter, suggestedName);
    return openFileName(parent, title, filter);
}

int ScriptedPrompter::execDialog(QDialog &dialog)
{
    return onDialog ? onDialog(dialog) : int(QDialog::Accepted);
}

TestServer TestServer::fromEnvironment()
{
    TestServer s;
    const QString dir = qEnvironmentVariable("DORVANE_TEST_DB_DIR");
    QFile cnf(dir + QStringLiteral("/client.cnf"));
    if (dir.isEmpty() || !cnf.open(QIODevice::ReadOnly))
        qFatal("the test database server is not running (DORVANE_TEST_DB_DIR=%s)", qPrintable(dir));
    for (const QByteArray &raw : cnf.readAll().split('\n')) {
        const qsizetype eq = raw.indexOf('=');
        if (eq < 0)
            continue;
        const QString key = QString::fromUtf8(raw.left(eq)).trimmed();
        QString value = QString::fromUtf8(raw.mid(eq + 1)).trimmed();
        // Option-file values may be quoted, with backslash escapes inside.
        if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"')) {
            QString plain;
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
    if (!g_testLog)
        g_testLog = qInstallMessageHandler(filterOffscreen);
}
