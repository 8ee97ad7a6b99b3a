// Typing into the plain text panel bound to a large value against the same
// keystrokes into an unbound editor holding the same text, at the end and in
// the middle of the text: a keystroke should cost the same whatever the bound
// value's size, wherever it lands.
#include "BenchConnection.h"

#include "dac/Connection.h"
#include "dac/Query.h"
#include "widgets/DBEditors.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTest>

namespace {

// Stores a text of about 2 MiB in one row, then times the same key presses in a TDBMemo bound to
// it and in a bare QPlainTextEdit. Bound and bare runs alternate three times for each caret
// position, with new editors each time and q.Cancel() after each bound run. The ratio of the two
// medians is the result.
constexpr int kKeys = 200;

double typeInto(QPlainTextEdit &editor, bool middle)
{
    editor.moveCursor(QTextCursor::End);
    if (middle) {
        QTextCursor c = editor.textCursor();
        // The count includes the closing paragraph separator, so half of it is a valid position
        // even in an empty document.
        c.setPosition(editor.document()->characterCount() / 2);
        editor.setTextCursor(c);
    }
    // The caret is placed before the clock starts, so the jump through a large text isn't counted.
    const double t0 = bench::nowMs();
    for (int i = 0; i < kKeys; ++i)
        QTest::keyClick(&editor, Qt::Key(Qt::Key_A + i % 26));
    return bench::nowMs() - t0;
}

} // namespace

int main(int argc, char **argv)
{
    // Qt reads this when the application object is built, so it must be set before that.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    try {
        QApplication app(argc, argv);
        const long mib = 2;
        bench::BenchServer server;
        const bench::ServerSettings &s = server.settings();
        // Accented and non-Latin text, in lines, as a real document holds.
        QString text;
        const QString line = QStringLiteral("Zoë Ďurica ábaco Øvre Über Ёлка Ωμέγα 東京 😀 line of a long note\n");
        // Size is measured in UTF-8 bytes, and whole lines are added, so the text ends at or
        // slightly above 2 MiB.
        while (text.toUtf8().size() < mib * 1024 * 1024)
            text += line;
        {
            bench::RawSession db(s);
            db.exec("DROP DATABASE IF EXISTS " + std::string(bench::kDatabase));
            db.exec("CREATE DATABASE " + std::string(bench::kDatabase));
            db.exec("CREATE TABLE " + std::string(bench::kDatabase) + ".notes (id INT PRIMARY KEY, body LONGTEXT)");
            // The repeated line has no quote or backslash, so it can stand in the SQL literal
            // unescaped.
            db.exec("INSERT INTO " + std::string(bench::kDatabase) + ".notes VALUES (1, '" + text.toStdString()
                    + "')");
        }
        dac::Connection conn;
        bench::openConnection(conn, s);
        dac::Query q(&conn);
        dac::DataSource source(&q);
        q.SetSQL(QStringLiteral("SELECT id, body FROM notes"));
        q.Execute();

        for (const bool middle : {false, true}) {
            std::vector<double> bound, bare;
            for (int run = 0; run < 3; ++run) {
                // Field 1 is body, the second column of the SELECT.
                TDBMemo memo(&source, 1);
                memo.resize(600, 300);
                memo.show();
                bound.push_back(typeInto(memo, middle));
                q.Cancel();

                QPlainTextEdit plain;
                plain.resize(600, 300);
                plain.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
                plain.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
                plain.setPlainText(text);
                plain.show();
                bare.push_back(typeInto(plain, middle));
            }
            const char *where = middle ? "in the middle" : "at the end";
            const double b = bench::median(bound), u = bench::median(bare);
            // QString counts UTF-16 units, so the emoji in each line adds two to the number
            // printed as characters.
            std::printf("bench_typing: %d keystrokes %s of a %ld MiB text (%lld characters)\n", kKeys, where, mib,
                        static_cast<long long>(text.size()));
            std::printf("  bound plain text panel  %9.1f ms   (runs:", b);
            for (double v : bound)
                std::printf(" %.1f", v);
            std::printf(")\n  unbound editor          %9.1f ms   (runs:", u);
            for (double v : bare)
                std::printf(" %.1f", v);
            std::printf(")\n  ratio bound / unbound   %9.3f   (target at most 1.5)\n", b / u);
            bench::printRatio("bench_typing", middle ? "bound_over_unbound_middle" : "bound_over_unbound", b / u, 1.5);
        }
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_typing: %s\n", e.what());
        return 1;
    }
}
