// Opening a large table in the window with the waits in the event loop (the
// window repaints, Cancel works) against the same open waiting in place (the
// window stands still until the rows are in): the open's time, and the longest
// time the event loop did not run.
//
//   bench_longwork [--rows N]      (default 3,000,000)
//
// Both cases run in one process, alternating, kRuns times each; medians shown.

#include "BenchWindow.h"

#include "dac/Connection.h"
#include "widgets/DBGrid.h"

#include <QElapsedTimer>
#include <QRadioButton>
#include <QTimer>

#include <cstdio>
#include <vector>

namespace {

constexpr int kRuns = 3;
constexpr int kProbeMs = 2; // the probe asks to run this often; a longer gap is a pause

struct Outcome
{
    double openMs = 0;  // the table chosen .. the rows in the grid
    double pauseMs = 0; // the longest the event loop did not run meanwhile
    int rows = 0;
};

Outcome openOnce(const bench::ServerSettings &s, bench::StatementPrompter &prompter, bool inPlace)
{
    dac::Connection::WaitInPlace = inPlace;
    TMainForm_F w;
    bench::connectWindow(w, s);
    ctl<QRadioButton>(&w, "RBDorvane")->click(); // direct mode: the table's rows at once
    prompter.expectNoMessage("connecting");
    QTest::qWait(50);

    // A timer that asks to run every few milliseconds: the gaps between its runs
    // are the times the window could not repaint or take a click.
    QElapsedTimer clock;
    double last = 0, longest = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const double now = double(clock.nsecsElapsed()) / 1e6;
        longest = std::max(longest, now - last);
        last = now;
    });
    clock.start();
    probe.start(kProbeMs);
    bench::chooseTable(w, QLatin1String(bench::kTable));
    const double opened = double(clock.nsecsElapsed()) / 1e6;
    QCoreApplication::processEvents(); // the grid's first paint, posted by the open
    const double painted = double(clock.nsecsElapsed()) / 1e6;
    longest = std::max(longest, painted - last);
    probe.stop();
    prompter.expectNoMessage("opening the table");
    dac::Connection::WaitInPlace = false;
    Outcome o;
    o.openMs = opened;
    o.pauseMs = longest;
    o.rows = ctl<TDBGrid>(&w, "KoGrid")->model()->rowCount();
    w.connection()->Close();
    return o;
}

} // namespace

int main(int argc, char **argv)
{
    const long rows = bench::parseRows(argc, argv, 3000000);
    bench::BenchServer server;
    const bench::ServerSettings &s = server.settings();
    std::fprintf(stderr, "making %ld rows ...\n", rows);
    bench::makeTable(s, rows);
    {
        bench::RawSession db(s, bench::kDatabase);
        db.exec("ANALYZE TABLE t");
    }

    bench::prepareOffscreen();
    int qtArgc = 1;
    char name[] = "bench_longwork";
    char *qtArgv[] = {name, nullptr};
    DorvaneApplication app(qtArgc, qtArgv);
    auto *prompter = new bench::StatementPrompter;
    Prompter::install(prompter);

    openOnce(s, *prompter, true); // warms the server's buffer pool; not counted
    std::vector<double> open[2], pause[2];
    for (int run = 0; run < kRuns; ++run)
        for (int c = 0; c < 2; ++c) {
            const bool inPlace = (run + c) % 2 == 0;
            const Outcome o = openOnce(s, *prompter, inPlace);
            if (o.rows != rows)
                throw std::runtime_error("the grid shows " + std::to_string(o.rows) + " rows");
            open[inPlace].push_back(o.openMs);
            pause[inPlace].push_back(o.pauseMs);
        }

    const double loopOpen = bench::median(open[0]), placeOpen = bench::median(open[1]);
    const double loopPause = bench::median(pause[0]), placePause = bench::median(pause[1]);
    std::printf("bench_longwork: opening bench.t (%ld rows; id INT PK, a INT, name VARCHAR(40), at DATETIME, val DOUBLE,"
                " note TEXT) in the window, %d runs each, medians\n\n", rows, kRuns);
    std::printf("  %-52s %10s %18s\n", "case", "open ms", "longest pause ms");
    std::printf("  %-52s %10.1f %18.1f\n", "waiting in place (the window stands still)", placeOpen, placePause);
    std::printf("  %-52s %10.1f %18.1f\n", "waiting in the event loop", loopOpen, loopPause);
    std::printf("\n");
    bench::printRatio("bench_longwork", "open_time_over_waiting_in_place", loopOpen / placeOpen, 1.10);
    bench::printFigure("bench_longwork", "longest_event_loop_pause_during_open", loopPause, "ms", 100);
    return 0;
}
