#pragma once

#include "app/Application.h"
#include "Controls.h"
#include "widgets/Failures.h"
#include "widgets/Prompter.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QApplication>
#include <QTest>
#include <QTimer>

#include <mysql.h>

#include <deque>
#include <stdexcept>
#include <functional>
#include <memory>

// The CRC-32 that PNG chunks and zip entries carry, for tests that build such files.
inline quint32 Crc32(const QByteArray &bytes)
{
    quint32 crc = 0xFFFFFFFF;
    for (char c : bytes) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    return ~crc;
}

// Answers modal interaction in place of a person and records what was asked.
class ScriptedPrompter : public Prompter
{
public:
    struct Box
    {
        QMessageBox::Icon icon;
        QString title;
        QString text;
        QMessageBox::StandardButtons buttons;
    };

    QList<Box> boxes;
    std::deque<QMessageBox::StandardButton> answers; // used up first to last; OK/No once empty
    std::deque<int> choices;                         // for choose(): used up first to last; the last choice once empty
    QList<QStringList> choicesOffered;               // the buttons of each choose(), its text in boxes
    std::deque<QString> fileNames;                   // empty means "cancelled"
    QStringList suggestedNames;                      // the name each save dialog proposed
    // Shows Qt's own save dialog, for a test that drives it itself.
    bool realSaveDialog = false;
    // Given the dialog, returns its result; the default accepts it.
    std::function<int(QDialog &)> onDialog;

    QMessageBox::StandardButton message(QWidget *, QMessageBox::Icon icon, const QString &title,
                                        const QString &text, QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton) override;
    int choose(QWidget *, QMessageBox::Icon icon, const QString &title, const QString &text,
               const QStringList &choices, int defaultChoice) override;
    QString openFileName(QWidget *, const QString &, const QString &) override;
    QString saveFileName(QWidget *, const QString &, const QString &, const QString &) override;
    QString folderName(QWidget *, const QString &, const QString &) override; // from fileNames
    int execDialog(QDialog &dialog) override;
};

// Installs a ScriptedPrompter for the lifetime of the object.
struct ScopedPrompter
{
    ScriptedPrompter *p = new ScriptedPrompter;
    ScopedPrompter() { Prompter::install(p); }
    ~ScopedPrompter() { Prompter::install(nullptr); }
    ScriptedPrompter *operator->() { return p; }
};

// Settings of the private test server started by the CTest fixture.
struct TestServer
{
    QString host;
    int port = 0;
    QString user;
    QString password;

    // Fails the calling test when the fixture's server is not there.
    static TestServer fromEnvironment();
};

// The text LibreOffice reads from each RTF document, as UTF-8 text export, in one run
// of LibreOffice without a window: an independent reader. A document it cannot read
// gives a null string; missing LibreOffice fails the calling test.
QStringList TextByLibreOffice(const QList<QByteArray> &documents);

// Answers the next modal window to show, from inside its own event loop. The
// program may turn the event loop before it shows (while it waits for the
// server), so a single queued call could come too early.
inline void AnswerNextModal(std::function<void(QWidget *)> answer)
{
    auto *timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [timer, answer = std::move(answer)] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        timer->stop();
        timer->deleteLater();
        answer(modal);
    });
    timer->start(10);
}

// Drops the offscreen platform's chatter about window hints it cannot honour;
// call from initTestCase(), after the test library has set up its logging.
void QuietOffscreenWarnings();

// A session of the C client library, independent of the layer under test.
class RawDb
{
public:
    // To the test server, or, given a port, to another private server with the same account.
    explicit RawDb(const QString &database = {}, int port = 0)
    {
        TestServer s = TestServer::fromEnvironment();
        if (port)
            s.port = port;
        m_db = mysql_init(nullptr);
        const unsigned int tcp = MYSQL_PROTOCOL_TCP;
        mysql_optionsv(m_db, MYSQL_OPT_PROTOCOL, &tcp);
        mysql_optionsv(m_db, MYSQL_SET_CHARSET_NAME, "utf8mb4");
        const QByteArray db = database.toUtf8();
        if (!mysql_real_connect(m_db, s.host.toUtf8().constData(), s.user.toUtf8().constData(),
                                s.password.toUtf8().constData(), database.isEmpty() ? nullptr : db.constData(),
                                unsigned(s.port), nullptr, 0))
            fail("connect");
    }
    ~RawDb() { mysql_close(m_db); }
    RawDb(const RawDb &) = delete;
    RawDb &operator=(const RawDb &) = delete;

    void exec(const QString &text)
    {
        const QByteArray sql = text.toUtf8();
        if (mysql_real_query(m_db, sql.constData(), (unsigned long)sql.size()) != 0)
            fail(sql.left(300));
        // Statements with a result still have to be drained.
        if (MYSQL_RES *r = mysql_store_result(m_db))
            mysql_free_result(r);
    }

    // Every row of the result, the cells joined with "|", NULL as "NULL".
    QStringList rows(const QString &sql)
    {
        QStringList out;
        const QByteArray q = sql.toUtf8();
        if (mysql_real_query(m_db, q.constData(), (unsigned long)q.size()) != 0)
            fail(q);
        MYSQL_RES *r = mysql_store_result(m_db);
        if (!r)
            fail(q);
        const unsigned n = mysql_num_fields(r);
        while (MYSQL_ROW row = mysql_fetch_row(r)) {
            const unsigned long *len = mysql_fetch_lengths(r);
            QStringList cells;
            for (unsigned i = 0; i < n; ++i)
                cells << (row[i] ? QString::fromUtf8(row[i], qsizetype(len[i])) : QStringLiteral("NULL"));
            out << cells.join(u'|');
        }
        mysql_free_result(r);
        return out;
    }

    // The first cell of the result; a null QByteArray for NULL or no row.
    QByteArray value(const QString &sql)
    {
        const QByteArray q = sql.toUtf8();
        if (mysql_real_query(m_db, q.constData(), (unsigned long)q.size()) != 0)
            fail(q);
        MYSQL_RES *r = mysql_store_result(m_db);
        if (!r)
            fail(q);
        QByteArray v;
        if (MYSQL_ROW row = mysql_fetch_row(r); row && row[0])
            v = QByteArray(row[0], qsizetype(mysql_fetch_lengths(r)[0]));
        mysql_free_result(r);
        return v;
    }

    // A string literal for text.
    QString quote(const QString &text)
    {
        const QByteArray in = text.toUtf8();
        QByteArray out(in.size() * 2 + 1, Qt::Uninitialized);
        out.resize(qsizetype(mysql_real_escape_string(m_db, out.data(), in.constData(), (unsigned long)in.size())));
        return u'\'' + QString::fromUtf8(out) + u'\'';
    }

    // A literal for arbitrary bytes.
    static QString hex(const QByteArray &bytes) { return QStringLiteral("X'%1'").arg(QString::fromLatin1(bytes.toHex())); }

private:
    [[noreturn]] void fail(const QByteArray &what)
    {
        throw std::runtime_error(QStringLiteral("raw client: %1: %2 (%3)")
                                     .arg(QString::fromUtf8(what), QString::fromUtf8(mysql_error(m_db)))
                                     .arg(mysql_errno(m_db))
                                     .toStdString());
    }

    MYSQL *m_db = nullptr;
};

#define DORVANE_TEST_MAIN(TestClass)                                                             \
    int main(int argc, char *argv[])                                                             \
    {                                                                                            \
        DorvaneApplication app(argc, argv);                                                      \
        TestClass tc;                                                                            \
        return QTest::qExec(&tc, argc, argv);                                                    \
    }
