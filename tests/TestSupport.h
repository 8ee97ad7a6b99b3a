#pragma once

#include "app/Application.h"
#include "common/Prompter.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QTest>

#include <deque>
#include <functional>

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
    std::deque<QString> fileNames;                   // empty means "cancelled"
    // Given the dialog, returns its result; the default accepts it.
    std::function<int(QDialog &)> onDialog;

    QMessageBox::StandardButton message(QWidget *, QMessageBox::Icon icon, const QString &title,
                                        const QString &text, QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton) override;
    QString openFileName(QWidget *, const QString &, const QString &) override;
    QString saveFileName(QWidget *, const QString &, const QString &, const QString &) override;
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

// Drops the offscreen platform's chatter about window hints it cannot honour;
// call from initTestCase(), after the test library has set up its logging.
void QuietOffscreenWarnings();

#define DORVANE_TEST_MAIN(TestClass)                                                             \
    int main(int argc, char *argv[])                                                             \
    {                                                                                            \
        DorvaneApplication app(argc, argv);                                                      \
        TestClass tc;                                                                            \
        return QTest::qExec(&tc, argc, argv);                                                    \
    }
