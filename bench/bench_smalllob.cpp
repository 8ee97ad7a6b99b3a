// Small values in large-object columns: the same table opened in the window with
// every value in the rows (a typed statement) and with the large-object column
// read a record at a time (the column dialog's ticks), for two kinds of values:
// briefs of at most 255 bytes and essays of 150 to 1,349 characters. Open time to
// the first paint, resident growth, and a record move with its text shown
// (median of 20 moves). These figures choose which large-object columns the
// window reads a record at a time.
//
//   bench_smalllob [--rows N]      (default 200,000 rows per table)
//
// Each case runs in a fresh child process so that its resident growth is its own.

#include "BenchWindow.h"

#include "widgets/DBEditors.h"


#include <cstdio>

namespace {

constexpr int kRuns = 3;
constexpr int kMoves = 20;
// <table>-<how>: "rows" brings every value with the rows, "shown" reads the text when its record is shown.
const char *const kCases[] = {"briefs-rows", "briefs-shown", "essays-rows", "essays-shown"};

struct Outcome
{
    double openMs = 0;
    double moveMs = 0;
    long baseKb = 0;
    long openKb = 0;
};

int runCase(const std::string &mode)
{
    const bench::ServerSettings s = bench::importSettings();
    const QString table = QString::fromStdString(mode.substr(0, mode.find('-')));
    auto *answers = new bench::StatementPrompter; // typed, or every column ticked
    if (mode.ends_with("-rows"))
        answers->sql = QStringLiteral("SELECT id, title, body FROM %1").arg(table);
    Prompter::install(answers);

    TMainForm_F w;
    bench::connectWindow(w, s);
    answers->expectNoMessage("connecting");
    Outcome out;
    out.baseKb = bench::statusKb("VmRSS");
    TDBMemo *memo = nullptr;
    out.openMs = bench::openTable(w, table, [&] {
        memo = w.findChild<TDBMemo *>(QStringLiteral("DBMemo_body"));
        if (!memo)
            throw std::runtime_error("no text panel for body");
        memo->viewport()->grab();
    });
    out.openKb = bench::statusKb("VmRSS");
    answers->expectNoMessage("opening");
    // Records not shown before.
    out.moveMs = bench::medianMove(w, kMoves, [](int i, int rows) { return (i * 7919) % rows; },
                                   [&] { memo->viewport()->grab(); });
    answers->expectNoMessage("moving");
    std::printf("RESULT %.3f %.3f %ld %ld\n", out.openMs, out.moveMs, out.baseKb, out.openKb);
    std::fflush(stdout);
    return 0;
}

// Text in several scripts; `lengthSql` gives each row's length in characters; every 20th is NULL.
std::string fill(const std::string &table, const std::string &lengthSql, long rows)
{
    return "INSERT INTO " + table + " SELECT seq, CONCAT('Ёлка Zoë 東京 ', seq),"
           " IF(seq % 20 = 0, NULL, LEFT(REPEAT(CONCAT('Ďurica Ωμέγα café 北京 ', seq, ' '), 200), " + lengthSql + "))"
           " FROM seq_1_to_" + std::to_string(rows);
}

int runParent(long rows)
{
    bench::BenchServer server;
    const bench::ServerSettings &s = server.settings();
    bench::exportSettings(s);
    const double m0 = bench::nowMs();
    {
        bench::RawSession db(s);
        const std::string d = bench::kDatabase;
        db.exec("DROP DATABASE IF EXISTS " + d);
        db.exec("CREATE DATABASE " + d + " CHARACTER SET utf8mb4");
        db.exec("USE " + d);
        for (const char *t : {"briefs", "essays"})
            db.exec(std::string("CREATE TABLE ") + t + " (id INT PRIMARY KEY, title VARCHAR(60), body TEXT)");
        // Characters of up to 4 bytes: 60 characters stay within 255 bytes.
        db.exec(fill("briefs", "1 + seq % 60", rows));
        db.exec(fill("essays", "150 + seq % 1200", rows));
    }
    const double madeS = (bench::nowMs() - m0) / 1000.0;

    auto results = bench::runCases<Outcome>("bench_smalllob", kRuns, {std::begin(kCases), std::end(kCases)},
                                            [](const char *, std::istream &in, Outcome &o) {
                                                in >> o.openMs >> o.moveMs >> o.baseKb >> o.openKb;
                                                return bool(in);
                                            });
    auto med = [&](const char *mode, auto get) { return bench::medianOf(results, mode, get); };
    auto openMs = [](const Outcome &o) { return o.openMs; };
    auto moveMs = [](const Outcome &o) { return o.moveMs; };
    auto growthMiB = [](const Outcome &o) { return double(o.openKb - o.baseKb) / 1024.0; };
    std::printf("bench_smalllob: %ld rows per table (INT key, VARCHAR title, TEXT body in several scripts, every 20th"
                " NULL); briefs: bodies of 1-60 characters (at most 255 bytes), essays: 150-1,349 characters;"
                " made in %.1f s; %d runs, median, each case in a fresh process\n",
                rows, madeS, kRuns);
    std::printf("  %-12s %10s %14s %18s\n", "case", "open ms", "growth MiB", "move ms (median)");
    for (const char *mode : kCases)
        std::printf("  %-12s %10.1f %14.1f %18.2f\n", mode, med(mode, openMs), med(mode, growthMiB),
                    med(mode, moveMs));
    std::printf("  (rows = typed statement, every value in the rows; shown = the column dialog's ticks, the body read"
                " when its record is shown;\n   open = choosing the table to the grid's and the text's first paint;"
                " move = the grid to a record not shown before, text painted)\n");
    for (const char *t : {"briefs", "essays"}) {
        const std::string rowsCase = std::string(t) + "-rows", shownCase = std::string(t) + "-shown";
        bench::printRatio("bench_smalllob", (std::string("open_shown_over_rows_") + t).c_str(),
                          med(shownCase.c_str(), openMs) / med(rowsCase.c_str(), openMs), 0);
        bench::printRatio("bench_smalllob", (std::string("move_shown_over_rows_") + t).c_str(),
                          med(shownCase.c_str(), moveMs) / med(rowsCase.c_str(), moveMs), 0);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    return bench::windowMain("bench_smalllob", argc, argv, runCase, [](int argc, char **argv) {
        return runParent(bench::parseRows(argc, argv, 200000));
    });
}
