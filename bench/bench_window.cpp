// Opening a table in the window: the real path (connect click, database and
// table choice, first paint of the grid, all offscreen) against the data
// access layer opening the same projection on its own.
//
//   bench_window [--rows N]      (default 1,000,000)
//
// Each case runs in a fresh child process (this program again, with a case
// argument) so that its peak resident memory is its own. The window child also
// times painting one screen of the grid at the first row and near the end, and
// moving the current record there.

#include "BenchServer.h"
#include "Controls.h"

#include "app/Application.h"
#include "app/MainForm_U.h"
#include "widgets/Prompter.h"
#include "dac/Connection.h"
#include "dac/Query.h"
#include "widgets/DBGrid.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QStringList>
#include <QTest>

#include <cstdio>
#include <map>
#include <sstream>

#include <sys/resource.h>

namespace {

constexpr int kRuns = 3;
constexpr int kPaintReps = 5;
const char *const kCases[] = {"bare", "window"};
// What the window's direct mode selects from bench.t: every column but the TEXT one.
const char *const kProjection = "SELECT `id`, `a`, `name`, `at`, `val` FROM `t`";

constexpr int kSteps = 7;

struct Outcome
{
    double wallMs = 0;
    double cpuMs = 0;           // this process's user + system time over the same span
    long baseKb = 0;            // resident before the timed part
    long fetchedKb = 0;         // window only: resident right after the projection's rows arrived
    long peakKb = 0;            // high-water mark when the clock stops
    long long rows = 0;
    int tableCalls = 0;         // window only: server calls the table choice made
    double stepMs[kSteps] = {}; // where the wall time went (see the labels in runParent)
    double paintFirstMs = 0;    // window only: one screen at the first row
    double paintLateMs = 0;     // window only: one screen at 90 % of the rows
    double moveMs = 0;          // window only: making the adjacent row current, near the end
    double resultKb() const { return double(peakKb - baseKb); }
};

double cpuNowMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0
            + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0);
}

void printResult(const Outcome &o)
{
    std::printf("RESULT %.3f %.3f %ld %ld %ld %lld %d", o.wallMs, o.cpuMs, o.baseKb, o.fetchedKb, o.peakKb, o.rows,
                o.tableCalls);
    for (double ms : o.stepMs)
        std::printf(" %.3f", ms);
    std::printf(" %.4f %.4f %.4f\n", o.paintFirstMs, o.paintLateMs, o.moveMs);
    std::fflush(stdout);
}

// ---- child: the data access layer alone ---------------------------------------

int runBare()
{
    const bench::ServerSettings s = bench::importSettings();
    Outcome out;
    out.baseKb = bench::statusKb("VmRSS");

    const double c0 = cpuNowMs(), t0 = bench::nowMs();
    dac::Connection conn;
    conn.Server = QString::fromStdString(s.host);
    conn.Port = s.port;
    conn.Username = QString::fromStdString(s.user);
    conn.Password = QString::fromStdString(s.password);
    QStringList names;
    conn.GetDatabaseNames(names); // opens the session, as the connect button does
    const double t1 = bench::nowMs();
    if (!names.contains(QLatin1String(bench::kDatabase)))
        throw std::runtime_error("database bench not listed");
    conn.SetDatabase(QLatin1String(bench::kDatabase));
    const double t2 = bench::nowMs();
    dac::Query q(&conn);
    q.SetSQL(QString::fromLatin1(kProjection));
    q.Execute();
    const double t3 = bench::nowMs();
    out.cpuMs = cpuNowMs() - c0;
    out.peakKb = bench::statusKb("VmHWM");

    out.wallMs = t3 - t0;
    out.stepMs[0] = t1 - t0;
    out.stepMs[1] = t2 - t1;
    out.stepMs[2] = t3 - t2;
    out.rows = q.RecordCount();
    if (q.FieldCount() != 5)
        throw std::runtime_error("bare open has " + std::to_string(q.FieldCount()) + " fields");
    printResult(out);
    return 0;
}

// ---- child: the window --------------------------------------------------------

// An error box would wait for a person; this one lets the run go on and notes
// the message, so the step that raised it fails.
class NotingPrompter : public Prompter
{
public:
    static inline QStringList messages;
    QMessageBox::StandardButton message(QWidget *, QMessageBox::Icon, const QString &, const QString &text,
                                        QMessageBox::StandardButtons, QMessageBox::StandardButton) override
    {
        messages << text;
        return QMessageBox::Ok;
    }
};

void expectNoMessage(const char *step)
{
    if (!NotingPrompter::messages.isEmpty())
        throw std::runtime_error(std::string(step) + ": the window said "
                                 + NotingPrompter::messages.join(QStringLiteral(" | ")).toStdString());
}

// A user's choice: the list moves to the entry, then reports it as chosen.
void choose(QComboBox *list, const char *text)
{
    const int i = list->findText(QLatin1String(text));
    if (i < 0)
        throw std::runtime_error(std::string("no entry ") + text + " in " + list->objectName().toStdString());
    list->setCurrentIndex(i);
    Q_EMIT list->activated(i);
}

// Brings the grid's screen to `row` at the top and makes it current, then
// times painting the grid's visible area (median of kPaintReps).
double paintAt(TMainForm_F &w, int row)
{
    QAbstractItemModel *model = ctl<TDBGrid>(&w, "KoGrid")->model();
    const QModelIndex index = model->index(row, 0);
    ctl<TDBGrid>(&w, "KoGrid")->scrollTo(index, QAbstractItemView::PositionAtTop);
    ctl<TDBGrid>(&w, "KoGrid")->setCurrentIndex(index);
    QCoreApplication::processEvents();
    expectNoMessage("moving in the grid");
    if (ctl<TDBGrid>(&w, "KoGrid")->rowAt(0) != row)
        throw std::runtime_error("grid top row is " + std::to_string(ctl<TDBGrid>(&w, "KoGrid")->rowAt(0)) + ", wanted "
                                 + std::to_string(row));
    std::vector<double> times;
    for (int i = 0; i < kPaintReps; ++i) {
        const double t0 = bench::nowMs();
        const QPixmap shot = ctl<TDBGrid>(&w, "KoGrid")->viewport()->grab();
        times.push_back(bench::nowMs() - t0);
        if (shot.isNull())
            throw std::runtime_error("grid grab is empty");
    }
    return bench::median(times);
}

// Times making the next row current and back again, as arrow keys do (median of 2 * kPaintReps).
double moveAt(TMainForm_F &w, int row)
{
    QAbstractItemModel *model = ctl<TDBGrid>(&w, "KoGrid")->model();
    std::vector<double> times;
    for (int i = 0; i < 2 * kPaintReps; ++i) {
        const QModelIndex index = model->index(i % 2 == 0 ? row + 1 : row, 0);
        const double t0 = bench::nowMs();
        ctl<TDBGrid>(&w, "KoGrid")->setCurrentIndex(index);
        times.push_back(bench::nowMs() - t0);
        QCoreApplication::processEvents();
        if (w.query()->RecNo() != index.row() + 1)
            throw std::runtime_error("the current record did not follow the grid");
    }
    expectNoMessage("moving in the grid");
    return bench::median(times);
}

// When each call that waited for the server began and ended, and the resident
// size at its end; noted through the connection's busy hook, which the window sets up.
struct ServerCall
{
    double startMs;
    double endMs;
    long rssKb;
};
std::vector<ServerCall> g_calls;

void noteServerCalls()
{
    const auto inner = dac::Connection::BusyHook;
    dac::Connection::BusyHook = [inner](bool busy) {
        if (busy)
            g_calls.push_back({bench::nowMs(), 0, 0});
        if (inner)
            inner(busy);
        if (!busy && !g_calls.empty()) {
            g_calls.back().endMs = bench::nowMs();
            g_calls.back().rssKb = bench::statusKb("VmRSS");
        }
    };
}

// Drops the offscreen platform's notices about things it cannot do; passes the rest on.
QtMessageHandler g_qtHandler = nullptr;
void quietOffscreen(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (text.contains(QLatin1String("propagateSizeHints")) || text.contains(QLatin1String("XDG_RUNTIME_DIR")))
        return;
    g_qtHandler(type, context, text);
}

int runWindow()
{
    const bench::ServerSettings s = bench::importSettings();
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    g_qtHandler = qInstallMessageHandler(quietOffscreen);
    int argc = 1;
    char name[] = "bench_window";
    char *argv[] = {name, nullptr};
    DorvaneApplication app(argc, argv);
    Prompter::install(new NotingPrompter);

    Outcome out;
    {
        TMainForm_F w;
        noteServerCalls();
        w.show();
        if (!QTest::qWaitForWindowExposed(&w))
            throw std::runtime_error("window not exposed");
        QTest::qWait(100); // the first paint of the whole window happens before the clock
        ctl<QLineEdit>(&w, "EditHost")->setText(QString::fromStdString(s.host));
        ctl<QLineEdit>(&w, "EditUsername")->setText(QString::fromStdString(s.user));
        ctl<QLineEdit>(&w, "EditPassword")->setText(QString::fromStdString(s.password));
        ctl<QLineEdit>(&w, "EditPort")->setText(QString::number(s.port));
        QCoreApplication::processEvents();
        expectNoMessage("filling in the settings");
        if (!ctl<QPushButton>(&w, "BitBtnImport")->isEnabled())
            throw std::runtime_error("connect button disabled");
        out.baseKb = bench::statusKb("VmRSS");

        const double c0 = cpuNowMs(), t0 = bench::nowMs();
        QTest::mouseClick(ctl<QPushButton>(&w, "BitBtnImport"), Qt::LeftButton);
        expectNoMessage("connect");
        const double t1 = bench::nowMs();
        choose(ctl<QComboBox>(&w, "ComboBoxDB"), bench::kDatabase);
        expectNoMessage("choosing the database");
        const double t2 = bench::nowMs();
        const std::size_t callsBefore = g_calls.size();
        choose(ctl<QComboBox>(&w, "ComboBoxTB"), bench::kTable);
        expectNoMessage("choosing the table");
        const double t3 = bench::nowMs();
        // The projection is by far the longest server call of the table choice.
        if (g_calls.size() < callsBefore + 2)
            throw std::runtime_error("table choice made too few server calls");
        std::size_t projection = callsBefore;
        for (std::size_t i = callsBefore; i < g_calls.size(); ++i)
            if (g_calls[i].endMs - g_calls[i].startMs > g_calls[projection].endMs - g_calls[projection].startMs)
                projection = i;
        const ServerCall fetched = g_calls[projection];
        double laterCallsMs = 0;
        for (std::size_t i = projection + 1; i < g_calls.size(); ++i)
            laterCallsMs += g_calls[i].endMs - g_calls[i].startMs;
        out.tableCalls = int(g_calls.size() - callsBefore);
        // Posted layouts and the window's own repaint first, then the grid's screen for certain.
        QCoreApplication::processEvents();
        const QPixmap first = ctl<TDBGrid>(&w, "KoGrid")->viewport()->grab();
        const double t4 = bench::nowMs();
        out.cpuMs = cpuNowMs() - c0;
        out.peakKb = bench::statusKb("VmHWM");
        out.fetchedKb = fetched.rssKb;
        expectNoMessage("first paint");
        if (first.isNull())
            throw std::runtime_error("grid grab is empty");

        out.wallMs = t4 - t0;
        out.stepMs[0] = t1 - t0;
        out.stepMs[1] = t2 - t1;
        out.stepMs[2] = fetched.startMs - t2;
        out.stepMs[3] = fetched.endMs - fetched.startMs;
        out.stepMs[4] = t3 - fetched.endMs;
        out.stepMs[5] = laterCallsMs;
        out.stepMs[6] = t4 - t3;
        out.rows = ctl<TDBGrid>(&w, "KoGrid")->model()->rowCount();
        if (ctl<TDBGrid>(&w, "KoGrid")->model()->columnCount() != 5)
            throw std::runtime_error("grid shows " + std::to_string(ctl<TDBGrid>(&w, "KoGrid")->model()->columnCount())
                                     + " columns");
        if (ctl<TDBGrid>(&w, "KoGrid")->rowAt(0) != 0)
            throw std::runtime_error("grid does not start at the first row");

        out.paintFirstMs = paintAt(w, 0);
        out.paintLateMs = paintAt(w, int(double(out.rows) * 0.9));
        out.moveMs = moveAt(w, int(double(out.rows) * 0.9));
    }
    printResult(out);
    return 0;
}

int runCase(const std::string &mode)
{
    if (mode == "bare")
        return runBare();
    if (mode == "window")
        return runWindow();
    throw std::runtime_error("unknown case " + mode);
}

// ---- parent ------------------------------------------------------------------

Outcome spawnCase(const std::string &mode)
{
    std::istringstream in(bench::runCaseChild("bench_window", mode));
    Outcome o;
    in >> o.wallMs >> o.cpuMs >> o.baseKb >> o.fetchedKb >> o.peakKb >> o.rows >> o.tableCalls;
    for (double &ms : o.stepMs)
        in >> ms;
    in >> o.paintFirstMs >> o.paintLateMs >> o.moveMs;
    if (!in)
        throw std::runtime_error("case " + mode + " printed a bad result");
    return o;
}

int runParent(long rows)
{
    bench::BenchServer server;
    const bench::ServerSettings &s = server.settings();
    bench::exportSettings(s);

    std::fprintf(stderr, "making %ld rows ...\n", rows);
    const double t0 = bench::nowMs();
    bench::makeTable(s, rows);
    const double makeMs = bench::nowMs() - t0;

    // One untimed walk of the projection: warms the buffer pool and counts the value bytes as sent.
    long long valueBytes = 0, seen = 0;
    {
        bench::RawSession db(s, bench::kDatabase);
        db.exec("ANALYZE TABLE t");
        if (mysql_query(db.handle(), kProjection) != 0)
            throw std::runtime_error(mysql_error(db.handle()));
        MYSQL_RES *res = mysql_use_result(db.handle());
        if (!res)
            throw std::runtime_error(mysql_error(db.handle()));
        const unsigned n = mysql_num_fields(res);
        while (MYSQL_ROW row = mysql_fetch_row(res)) {
            const unsigned long *len = mysql_fetch_lengths(res);
            for (unsigned i = 0; i < n; ++i)
                if (row[i])
                    valueBytes += (long long)len[i];
            ++seen;
        }
        mysql_free_result(res);
    }
    if (seen != rows)
        throw std::runtime_error("table has " + std::to_string(seen) + " rows");

    std::map<std::string, std::vector<Outcome>> results;
    for (int run = 0; run < kRuns; ++run) {
        // Rounds interleave the cases, so drift (page cache, other load) spreads over both.
        for (const char *mode : kCases) {
            std::fprintf(stderr, "run %d/%d: %s\n", run + 1, kRuns, mode);
            const Outcome o = spawnCase(mode);
            if (o.rows != rows)
                throw std::runtime_error(std::string(mode) + " saw " + std::to_string(o.rows) + " rows");
            results[mode].push_back(o);
        }
    }

    auto medianOf = [&](const char *mode, auto get) { return bench::medianOf(results, mode, get); };
    auto wall = [](const Outcome &o) { return o.wallMs; };
    auto mem = [](const Outcome &o) { return o.resultKb() * 1024.0; };
    auto absPeak = [](const Outcome &o) { return double(o.peakKb) * 1024.0; };
    auto base = [](const Outcome &o) { return double(o.baseKb) * 1024.0; };
    auto step = [](int i) { return [i](const Outcome &o) { return o.stepMs[i]; }; };

    std::printf("bench_window: opening bench.t (%ld rows; id INT PK, a INT, name VARCHAR(40), at DATETIME, val DOUBLE,"
                " note TEXT) in direct mode\n", rows);
    std::printf("  table made in %.1f s; projection %s: %lld value bytes = %.1f MiB (%.1f B/row)\n",
                makeMs / 1000.0, kProjection, valueBytes, bench::toMiB(double(valueBytes)),
                double(valueBytes) / double(rows));
    std::printf("  each case in a fresh process, %d runs, median shown\n\n", kRuns);

    auto cpu = [](const Outcome &o) { return o.cpuMs; };
    std::printf("  %-58s %8s %8s %11s %13s %9s   %s\n", "case", "wall ms", "CPU ms", "result MiB", "abs peak MiB",
                "base MiB", "runs: wall ms / result MiB");
    const char *labels[] = {"bare: dac::Connection + dac::Query opening the projection",
                            "window: connect click .. first paint of the grid"};
    for (int i = 0; i < 2; ++i) {
        const char *mode = kCases[i];
        std::string runs;
        for (const Outcome &o : results[mode]) {
            char part[64];
            std::snprintf(part, sizeof part, "%s%.0f/%.1f", runs.empty() ? "" : ", ", o.wallMs,
                          bench::toMiB(o.resultKb() * 1024.0));
            runs += part;
        }
        std::printf("  %-58s %8.1f %8.1f %11.1f %13.1f %9.1f   %s\n", labels[i], medianOf(mode, wall),
                    medianOf(mode, cpu), bench::toMiB(medianOf(mode, mem)), bench::toMiB(medianOf(mode, absPeak)),
                    bench::toMiB(medianOf(mode, base)), runs.c_str());
    }

    std::printf("\n  where the wall time goes (medians, ms):\n");
    const char *bareSteps[] = {"connect + SHOW DATABASES", "USE", "Execute: projection query + fetch"};
    for (int i = 0; i < 3; ++i)
        std::printf("    bare    %-74s %8.1f\n", bareSteps[i], medianOf("bare", step(i)));
    const char *windowSteps[] = {"connect click: connect + SHOW DATABASES",
                                 "database choice: USE + SHOW FULL TABLES",
                                 "table choice, before the projection: SHOW COLUMNS, probe + its signals",
                                 "table choice: projection query + fetch (the same call as bare Execute)",
                                 "table choice, after the fetch: open signals, grid reset, current row",
                                 "    of which waiting on the server (calls made by the signals)",
                                 "first paint: pending events + grid grab"};
    for (int i = 0; i < kSteps; ++i)
        std::printf("    window  %-74s %8.1f\n", windowSteps[i], medianOf("window", step(i)));
    std::printf("    window  server calls made by the table choice: %.0f (direct mode itself needs 3: SHOW COLUMNS,"
                " probe, projection)\n", medianOf("window", [](const Outcome &o) { return double(o.tableCalls); }));
    auto fetched = [](const Outcome &o) { return double(o.fetchedKb - o.baseKb) * 1024.0; };
    std::printf("  window resident growth (medians): %.1f MiB when the rows had arrived, %.1f MiB peak at the first"
                " paint\n", bench::toMiB(medianOf("window", fetched)), bench::toMiB(medianOf("window", mem)));

    const double bareMs = medianOf("bare", wall), windowMs = medianOf("window", wall);
    const double bareMem = medianOf("bare", mem), windowMem = medianOf("window", mem);
    const double bareAbs = medianOf("bare", absPeak), windowAbs = medianOf("window", absPeak);
    std::printf("\n  ratios (medians; target at most 1.10):\n");
    std::printf("    window time / bare time               %6.3f   (client CPU: %.3f)\n", windowMs / bareMs,
                medianOf("window", cpu) / medianOf("bare", cpu));
    std::printf("    window result peak / bare result peak %6.3f\n", windowMem / bareMem);
    std::printf("    (absolute peaks: window %.1f MiB, bare %.1f MiB, ratio %.3f)\n", bench::toMiB(windowAbs),
                bench::toMiB(bareAbs), windowAbs / bareAbs);
    std::printf("    bare result peak / projection value bytes %6.2f\n", bareMem / double(valueBytes));
    bench::printRatio("bench_window", "window_time_over_bare", windowMs / bareMs, 1.10);
    bench::printRatio("bench_window", "window_cpu_over_bare", medianOf("window", cpu) / medianOf("bare", cpu), 0);
    bench::printRatio("bench_window", "window_peak_over_bare", windowMem / bareMem, 1.10);
    // The fetch is the same call on both sides and carries most of the run-to-run noise;
    // what the window adds around it is steadier.
    auto beyondFetch = [](int fetchStep) {
        return [fetchStep](const Outcome &o) { return o.wallMs - o.stepMs[fetchStep]; };
    };
    const double windowBeyond = medianOf("window", beyondFetch(3)), bareBeyond = medianOf("bare", beyondFetch(2));
    std::printf("    time outside the projection fetch: window %.1f ms, bare %.1f ms; bare time + the difference,"
                " over bare time: %.3f\n", windowBeyond, bareBeyond, (bareMs + windowBeyond - bareBeyond) / bareMs);

    const double first = medianOf("window", [](const Outcome &o) { return o.paintFirstMs; });
    const double late = medianOf("window", [](const Outcome &o) { return o.paintLateMs; });
    std::string runs;
    for (const Outcome &o : results["window"]) {
        char part[64];
        std::snprintf(part, sizeof part, "%s%.3f/%.3f", runs.empty() ? "" : ", ", o.paintFirstMs, o.paintLateMs);
        runs += part;
    }
    std::printf("\n  painting one screen of the grid (viewport grab, median of %d per run, median of runs):\n",
                kPaintReps);
    std::printf("    at row 1: %.3f ms   at row %ld: %.3f ms   ratio late/first %.3f   (runs: %s)\n", first,
                long(double(rows) * 0.9) + 1, late, late / first, runs.c_str());
    std::printf("  making the adjacent row current near the end (setCurrentIndex, median of %d): %.3f ms\n",
                2 * kPaintReps, medianOf("window", [](const Outcome &o) { return o.moveMs; }));
    std::printf("  (result peak = VmHWM when the clock stops minus VmRSS before it starts: before connecting for"
                " bare, after the window was shown for window; abs peak = VmHWM; base = that VmRSS)\n");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    try {
        if (argc == 3 && std::string(argv[1]) == "--case")
            return runCase(argv[2]);
        return runParent(bench::parseRows(argc, argv, 1000000));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_window: %s\n", e.what());
        return 1;
    }
}
