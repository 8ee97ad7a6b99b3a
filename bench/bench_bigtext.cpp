// A large TEXT value in the window's text panel against the client library and
// the data access layer reading and writing the same value on their own: opening
// the result (the value read and shown), moving to the next record and back, and
// replacing the value (Load Blob from the text panel in the window, a set value
// saved in the layer).
//
//   bench_bigtext [--mb N]      (default 100)
//
// Each case runs in a fresh child process (this program again, with a case
// argument) so that its peak resident memory is its own.

#include "BenchConnection.h"
#include "BenchWindow.h"

#include "app/Application.h"
#include "common/LargeText.h"
#include "dac/Connection.h"
#include "dac/Query.h"
#include "lob/Viewers.h"
#include "widgets/DBEditors.h"
#include "widgets/DBGrid.h"

#include <QAction>
#include <QCryptographicHash>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kRuns = 3;
const char *const kStatement = "SELECT id, body FROM notes ORDER BY id";
const char *const kCases[] = {"client", "layer", "editor", "window"};
// The file the window's Load Blob reads: the value with its one change.
const char *const kLoadFileVariable = "DORVANE_BENCH_LOAD_FILE";

struct Outcome
{
    double openMs = 0;  // the result opened with the large value current (and, in the window, shown)
    double moveMs = 0;  // to the next record and back
    double saveMs = 0;  // the large value replaced with one more character, and saved
    long baseKb = 0;    // resident before the open
    long openKb = 0;    // high-water mark after the open
    long shownKb = 0;   // high-water mark after the move away and back
    long peakKb = 0;    // high-water mark at the end
};

// One line of a long note, in the scripts the tool's users write.
const QByteArray &noteLine()
{
    static const QByteArray line =
        QStringLiteral("Zoë Ďurica ábaco Øvre Über Ёлка Ωμέγα 東京 😀 a line of a long note, number follows\n").toUtf8();
    return line;
}

QByteArray storedHash(const bench::ServerSettings &s)
{
    return QByteArray::fromStdString(
        bench::RawSession(s, bench::kDatabase).firstValue("SELECT SHA2(body, 256) FROM notes WHERE id = 1"));
}

void printOutcome(const Outcome &o)
{
    std::printf("RESULT %.3f %.3f %.3f %ld %ld %ld %ld\n", o.openMs, o.moveMs, o.saveMs, o.baseKb, o.openKb,
                o.shownKb, o.peakKb);
    std::fflush(stdout);
}

// ---- child: the client library alone ------------------------------------------------

// What any program of the client library spends: the statement sent and its
// rows read into memory (mysql_store_result), each page of the large value
// touched (the sum goes to the log, so that the reads are not left out).
// Nothing is changed.
int runClient()
{
    const bench::ServerSettings s = bench::importSettings();
    bench::RawSession db(s, bench::kDatabase);
    Outcome out;
    out.baseKb = bench::statusKb("VmRSS");
    const double t0 = bench::nowMs();
    if (mysql_real_query(db.handle(), kStatement, (unsigned long)std::strlen(kStatement)) != 0)
        throw std::runtime_error(mysql_error(db.handle()));
    MYSQL_RES *res = mysql_store_result(db.handle());
    if (!res)
        throw std::runtime_error(mysql_error(db.handle()));
    unsigned long longest = 0;
    unsigned char sum = 0;
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
        const unsigned long *lengths = mysql_fetch_lengths(res);
        longest = std::max(longest, lengths[1]);
        for (unsigned long i = 0; i < lengths[1]; i += 4096)
            sum ^= uchar(row[1][i]);
    }
    out.openMs = bench::nowMs() - t0;
    out.openKb = out.shownKb = out.peakKb = bench::statusKb("VmHWM");
    mysql_free_result(res);
    if (longest < 1024 * 1024)
        throw std::runtime_error("the client read no large value");
    std::fprintf(stderr, "client: %lu bytes (check %u)\n", longest, unsigned(sum));
    printOutcome(out);
    return 0;
}

// ---- child: the layer alone ----------------------------------------------------

int runLayer()
{
    const bench::ServerSettings s = bench::importSettings();
    dac::Connection conn;
    bench::openConnection(conn, s);
    dac::Query q(&conn);
    q.SetSQL(QString::fromLatin1(kStatement));
    Outcome out;
    out.baseKb = bench::statusKb("VmRSS");
    double t0 = bench::nowMs();
    q.Execute();
    out.openMs = bench::nowMs() - t0;
    out.openKb = bench::statusKb("VmHWM");
    t0 = bench::nowMs();
    q.Next();
    q.Prior();
    out.moveMs = bench::nowMs() - t0;
    out.shownKb = bench::statusKb("VmHWM");
    t0 = bench::nowMs();
    q.Edit();
    dac::Field *body = q.FieldByName(QStringLiteral("body"));
    QByteArray value = body->AsBytes();
    value.append('x');
    body->SetAsBytes(value);
    value.clear();
    q.Post();
    out.saveMs = bench::nowMs() - t0;
    out.peakKb = bench::statusKb("VmHWM");
    printOutcome(out);
    return 0;
}

// ---- child: a bare editor -----------------------------------------------------------

// The floor of any plain text panel of Qt's: the value (read through the layer,
// not timed) set into a shown QPlainTextEdit and painted; moving away and back
// sets a short text and the value again. Nothing is saved.
int runEditor()
{
    const bench::ServerSettings s = bench::importSettings();
    dac::Connection conn;
    bench::openConnection(conn, s);
    dac::Query q(&conn);
    q.SetSQL(QString::fromLatin1(kStatement));
    q.Execute();
    const QByteArray value = q.FieldByName(QStringLiteral("body"))->AsBytes();
    QPlainTextEdit editor;
    editor.resize(600, 300);
    editor.show();
    if (!QTest::qWaitForWindowExposed(&editor))
        throw std::runtime_error("editor not exposed");
    Outcome out;
    out.baseKb = bench::statusKb("VmRSS");
    double t0 = bench::nowMs();
    editor.setPlainText(QString::fromUtf8(value));
    QCoreApplication::processEvents();
    editor.viewport()->grab();
    out.openMs = bench::nowMs() - t0;
    out.openKb = bench::statusKb("VmHWM");
    t0 = bench::nowMs();
    editor.setPlainText(QStringLiteral("a short note"));
    QCoreApplication::processEvents();
    editor.viewport()->grab();
    editor.setPlainText(QString::fromUtf8(value));
    QCoreApplication::processEvents();
    editor.viewport()->grab();
    out.moveMs = bench::nowMs() - t0;
    out.shownKb = out.peakKb = bench::statusKb("VmHWM");
    printOutcome(out);
    // Leaves the stored value as the other cases do: one "x" appended.
    q.Edit();
    q.FieldByName(QStringLiteral("body"))->SetAsBytes(value + 'x');
    q.Post();
    return 0;
}

// ---- child: the window -----------------------------------------------------------

// Answers the column dialog with the statement and the open dialog with the file to load.
class LoadPrompter : public bench::StatementPrompter
{
public:
    QString file;
    QString openFileName(QWidget *, const QString &, const QString &) override { return file; }
};

int runWindow()
{
    const bench::ServerSettings s = bench::importSettings();
    auto *prompter = new LoadPrompter;
    prompter->sql = QString::fromLatin1(kStatement);
    prompter->file = QString::fromLocal8Bit(std::getenv(kLoadFileVariable));
    Prompter::install(prompter);

    Outcome out;
    TMainForm_F w;
    bench::connectWindow(w, s);
    prompter->expectNoMessage("connecting");

    out.baseKb = bench::statusKb("VmRSS");
    double t0 = bench::nowMs();
    bench::chooseTable(w, QStringLiteral("notes"));
    QCoreApplication::processEvents();
    auto *memo = ctl<TDBMemo>(&w, "DBMemo_body");
    memo->viewport()->grab();
    out.openMs = bench::nowMs() - t0;
    out.openKb = bench::statusKb("VmHWM");
    prompter->expectNoMessage("opening");
    const qint64 size = w.query()->FieldByName(QStringLiteral("body"))->Size();
    auto showsBeginning = [&] {
        const int shown = memo->document()->characterCount();
        return memo->isReadOnly() && shown > 1000 && shown <= kTextBeginningBytes
               && ctl<QLabel>(&w, "LabLargeText_body")->isVisible();
    };
    if (!showsBeginning())
        throw std::runtime_error("the text panel does not show the value's beginning, read-only, with its notice");

    auto *grid = ctl<TDBGrid>(&w, "KoGrid");
    t0 = bench::nowMs();
    grid->setCurrentIndex(grid->model()->index(1, 0));
    QCoreApplication::processEvents();
    memo->viewport()->grab();
    grid->setCurrentIndex(grid->model()->index(0, 0));
    QCoreApplication::processEvents();
    memo->viewport()->grab();
    out.moveMs = bench::nowMs() - t0;
    out.shownKb = bench::statusKb("VmHWM");
    prompter->expectNoMessage("moving");
    if (w.query()->RecNo() != 1 || !showsBeginning())
        throw std::runtime_error("the text panel does not show the value again");
    if (w.query()->State() != dac::DatasetState::dsBrowse)
        throw std::runtime_error("showing the value started an edit");

    // Replaced through the text panel's menu, as a value this large is changed.
    w.viewers()->SetMemoPopupTarget(memo);
    t0 = bench::nowMs();
    ctl<QAction>(&w, "LoadBlob2")->trigger();
    QCoreApplication::processEvents();
    memo->viewport()->grab();
    out.saveMs = bench::nowMs() - t0;
    out.peakKb = bench::statusKb("VmHWM");
    prompter->expectNoMessage("loading");
    if (w.query()->FieldByName(QStringLiteral("body"))->Size() != size + 1 || !showsBeginning())
        throw std::runtime_error("the loaded value is not shown");
    printOutcome(out);
    return 0;
}

// ---- parent ------------------------------------------------------------------------

int runParent(long mb)
{
    bench::BenchServer server;
    const bench::ServerSettings &s = server.settings();
    bench::exportSettings(s);
    QByteArray text;
    text.reserve(qsizetype(mb) * 1024 * 1024 + noteLine().size() + 16);
    for (long n = 0; text.size() < mb * 1024 * 1024; ++n)
        text += noteLine() + QByteArray::number(n) + '\n';
    {
        bench::RawSession db(s);
        db.exec("DROP DATABASE IF EXISTS " + std::string(bench::kDatabase));
        db.exec("CREATE DATABASE " + std::string(bench::kDatabase));
        db.exec("CREATE TABLE " + std::string(bench::kDatabase)
                + ".notes (id INT PRIMARY KEY, body LONGTEXT CHARACTER SET utf8mb4)");
        db.exec("INSERT INTO " + std::string(bench::kDatabase) + ".notes VALUES (2, 'a short note')");
    }
    // The value as written once; each case but the client's appends one "x" to it.
    const QByteArray original = QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex();
    const QByteArray expected = QCryptographicHash::hash(text + 'x', QCryptographicHash::Sha256).toHex();
    QTemporaryDir files;
    const QString loadFile = files.filePath(QStringLiteral("changed.txt"));
    {
        QFile file(loadFile);
        if (!file.open(QIODevice::WriteOnly) || file.write(text + 'x') != text.size() + 1)
            throw std::runtime_error("cannot write the file to load");
    }
    setenv(kLoadFileVariable, QFile::encodeName(loadFile).constData(), 1);
    auto store = [&] {
        dac::Connection conn;
        bench::openConnection(conn, s);
        dac::Query q(&conn);
        q.SetSQL(QStringLiteral("SELECT id, body FROM notes WHERE id = 1"));
        q.Execute();
        if (q.IsEmpty())
            q.Append();
        else
            q.Edit();
        q.FieldByName(QStringLiteral("id"))->SetAsString(QStringLiteral("1"));
        q.FieldByName(QStringLiteral("body"))->SetAsBytes(text);
        q.Post();
    };

    // Each case starts from the stored value and must leave it with its one change.
    store();
    auto results = bench::runCases<Outcome>("bench_bigtext", kRuns, {std::begin(kCases), std::end(kCases)},
                                            [&](const char *mode, std::istream &in, Outcome &o) {
                                                in >> o.openMs >> o.moveMs >> o.saveMs >> o.baseKb >> o.openKb
                                                    >> o.shownKb >> o.peakKb;
                                                if (!in)
                                                    return false;
                                                const bool reads = std::string(mode) == "client";
                                                if (storedHash(s) != (reads ? original : expected))
                                                    throw std::runtime_error(std::string(mode) + " did not leave the"
                                                                             " value as it should");
                                                if (!reads)
                                                    store();
                                                return true;
                                            });
    auto med = [&](const char *mode, auto get) { return bench::medianOf(results, mode, get); };
    const double valueMiB = bench::toMiB(double(text.size()));
    auto openMs = [](const Outcome &o) { return o.openMs; };
    auto moveMs = [](const Outcome &o) { return o.moveMs; };
    auto saveMs = [](const Outcome &o) { return o.saveMs; };
    auto overBase = [](long kb, const Outcome &o) { return bench::toMiB(double(kb - o.baseKb) * 1024.0); };
    auto openPeakMiB = [&](const Outcome &o) { return overBase(o.openKb, o); };
    auto shownPeakMiB = [&](const Outcome &o) { return overBase(o.shownKb, o); };
    auto peakMiB = [&](const Outcome &o) { return overBase(o.peakKb, o); };
    std::printf("bench_bigtext: a %.1f MiB LONGTEXT (accented, Cyrillic, Greek, CJK and emoji lines), %s;"
                " %d runs, median, each case in a fresh process\n",
                valueMiB, kStatement, kRuns);
    std::printf("  %-8s %10s %14s %10s %16s %16s %16s\n", "case", "open ms", "away+back ms", "change ms",
                "open peak MiB", "shown peak MiB", "peak MiB");
    for (const char *mode : kCases)
        std::printf("  %-8s %10.1f %14.1f %10.1f %16.1f %16.1f %16.1f\n", mode, med(mode, openMs), med(mode, moveMs),
                    med(mode, saveMs), med(mode, openPeakMiB), med(mode, shownPeakMiB), med(mode, peakMiB));
    std::printf("  (client = the C client library's mysql_real_query and mysql_store_result of the statement, rows"
                " fetched;\n   window: open = choosing the table in field selection to the text panel's first"
                " paint; away+back = the grid to the next\n   record and back, each shown; change = Load Blob from"
                " the text panel of a file holding the value and one more character,\n   through the re-read and"
                " the repaint; layer: change = the value set with one more character and saved;\n   peaks = VmHWM"
                " minus VmRSS before the open, after the open, after away+back, at the end;\n   editor = a bare"
                " shown QPlainTextEdit given the whole value with setPlainText and painted, then a short text and"
                " the\n   value again)\n");
    const double clientRead = med("client", openMs);
    bench::printRatio("bench_bigtext", "window_open_over_client_read", med("window", openMs) / clientRead, 2.0);
    bench::printRatio("bench_bigtext", "window_away_and_back_over_client_read", med("window", moveMs) / clientRead,
                      2.0);
    bench::printRatio("bench_bigtext", "window_shown_peak_over_value_size", med("window", shownPeakMiB) / valueMiB,
                      3.0);
    bench::printRatio("bench_bigtext", "layer_open_over_client_read", med("layer", openMs) / clientRead, 0);
    bench::printRatio("bench_bigtext", "window_load_blob_over_layer_write", med("window", saveMs) / med("layer", saveMs),
                      0);
    bench::printRatio("bench_bigtext", "window_peak_with_load_over_value_size", med("window", peakMiB) / valueMiB, 0);
    bench::printRatio("bench_bigtext", "client_peak_over_value_size", med("client", peakMiB) / valueMiB, 0);
    bench::printRatio("bench_bigtext", "layer_peak_over_value_size", med("layer", peakMiB) / valueMiB, 0);
    bench::printRatio("bench_bigtext", "window_open_over_bare_editor", med("window", openMs) / med("editor", openMs),
                      0);
    bench::printRatio("bench_bigtext", "window_away_and_back_over_bare_editor",
                      med("window", moveMs) / med("editor", moveMs), 0);
    bench::printRatio("bench_bigtext", "bare_editor_peak_over_value_size", med("editor", peakMiB) / valueMiB, 0);
    return 0;
}


} // namespace

int main(int argc, char **argv)
{
    try {
        if (argc == 3 && std::string(argv[1]) == "--case") {
            const std::string mode = argv[2];
            if (mode == "window" || mode == "editor") {
                bench::prepareOffscreen();
                DorvaneApplication app(argc, argv);
                return mode == "window" ? runWindow() : runEditor();
            }
            QCoreApplication app(argc, argv);
            return mode == "client" ? runClient() : runLayer();
        }
        QCoreApplication app(argc, argv);
        return runParent(bench::parseMb(argc, argv, 100, 200, "bench_bigtext"));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_bigtext: %s\n", e.what());
        return 1;
    }
}
