// A wide result: a typed statement joining tables of 1,024 columns each, opened
// in the window (field selection, "Send Query" answered in its dialog, first
// paint of the grid) against the data access layer fetching the same statement
// on its own. Run at 1,024, 2,048 and 4,096 columns: the window's setup should
// grow with the column count, not with its square.
//
//   bench_wide [--rows N]      (default 200 rows)

#include "BenchConnection.h"
#include "BenchWindow.h"

#include "app/Application.h"
#include "dac/Connection.h"
#include "dac/Query.h"
#include "widgets/DBGrid.h"

#include <QPixmap>

#include <cstdio>

namespace {

// Builds four tables of 1,024 columns and opens joins of one, two and four of them, first through
// dac::Query alone and then through a main window. The window's run wraps the connection's global
// busy hook to add up server waits in two globals, so only one open can be measured at a time.
// Medians per width give the window's cost over the layer and its growth as the columns double.
constexpr int kColumnsPerTable = 1024;
constexpr int kTables = 4;
constexpr int kRuns = 3;

std::string tableName(int t) { return "w" + std::to_string(t); }

// Column i of table t: a mix of the kinds users' wide tables hold.
std::string columnType(int i)
{
    // The cases must match those of columnValue, which picks its literal by the same i % 5.
    switch (i % 5) {
    case 0: return "INT";
    case 1: return "VARCHAR(12) CHARACTER SET utf8mb4";
    case 2: return "DATETIME";
    case 3: return "DECIMAL(10,2)";
    default: return "DOUBLE";
    }
}

std::string columnValue(int i, long row)
{
    // NULLs run diagonally through the table, so they land in different columns from one row to
    // the next. Keys never pass through here and so are never NULL.
    if ((row + i) % 7 == 0)
        return "NULL";
    static const char *const names[] = {"'Zoë'", "'Ďurica'", "'Ёлка'", "'Ωμέγα'", "'東京'", "'ábaco'"};
    switch (i % 5) {
    case 0: return std::to_string(row * 31 + i);
    case 1: return names[(row + i) % 6];
    // Months run from 01 to 09, and days are 12 or 17 because i % 5 is 2 here, so the date is
    // always valid. Row 10, column 7 gives '2024-02-17 12:34:56'.
    case 2: return "'2024-0" + std::to_string(1 + row % 9) + "-1" + std::to_string(i % 10) + " 12:34:56'";
    case 3: return std::to_string(row % 1000) + "." + std::to_string(i % 100);
    default: return std::to_string(double(row) / (i + 1));
    }
}

void makeTables(const bench::ServerSettings &s, long rows)
{
    bench::RawSession db(s);
    const std::string d = bench::kDatabase;
    db.exec("DROP DATABASE IF EXISTS " + d);
    db.exec("CREATE DATABASE " + d + " CHARACTER SET utf8mb4");
    for (int t = 0; t < kTables; ++t) {
        // Aria: InnoDB stops at 1,017 columns.
        std::string ddl = "CREATE TABLE " + d + "." + tableName(t) + " (k" + std::to_string(t) + " INT PRIMARY KEY";
        // Starts at 1 because the key is the first of the 1,024 columns. The table number in each
        // name keeps the names distinct across the join, which lets its conditions use bare key
        // names.
        for (int i = 1; i < kColumnsPerTable; ++i)
            ddl += ", t" + std::to_string(t) + "_c" + std::to_string(i) + " " + columnType(i);
        db.exec(ddl + ") ENGINE=Aria");
        for (long r = 0; r < rows; ++r) {
            // Keys are 0 to rows - 1 in each table, so the join matches rows one to one and its
            // result has as many rows as a single table.
            std::string ins = "INSERT INTO " + d + "." + tableName(t) + " VALUES (" + std::to_string(r);
            for (int i = 1; i < kColumnsPerTable; ++i)
                ins += "," + columnValue(i, r);
            db.exec(ins + ")");
        }
    }
}

QString statement(int tables)
{
    QString sql = QStringLiteral("SELECT * FROM w0");
    for (int t = 1; t < tables; ++t)
        sql += QStringLiteral(" JOIN w%1 ON k%1 = k0").arg(t);
    return sql;
}

// Opens its own connection before the clock starts, so connecting isn't counted, and the fetch
// doesn't share a session with the window.
double layerOpen(const bench::ServerSettings &s, int tables, long rows)
{
    dac::Connection conn;
    bench::openConnection(conn, s);
    dac::Query q(&conn);
    q.SetSQL(statement(tables));
    const double t0 = bench::nowMs();
    q.Execute();
    const double ms = bench::nowMs() - t0;
    if (q.FieldCount() != tables * kColumnsPerTable || q.RecordCount() != rows)
        throw std::runtime_error("layer result has " + std::to_string(q.FieldCount()) + " fields");
    return ms;
}

// Time spent waiting for the server inside the window's open, through the
// connection's busy hook: the dialog's column list and the statement itself.
double g_serverMs = 0;
// Holds a single start time, so the sum is right only while busy and idle calls come in pairs
// without nesting.
double g_busySince = 0;

struct WindowTimes
{
    double total;
    double server;
};

WindowTimes windowOpen(const bench::ServerSettings &s, bench::StatementPrompter &prompter, int tables, long rows)
{
    TMainForm_F w;
    bench::connectWindow(w, s);
    // Must be set before the table is chosen, because the prompter answers the dialog with this
    // statement during that call.
    prompter.sql = statement(tables);

    auto *grid = ctl<TDBGrid>(&w, "KoGrid");
    const auto inner = dac::Connection::BusyHook;
    // The earlier hook is still called first, so whatever it does goes on during the measurement.
    dac::Connection::BusyHook = [inner](bool busy) {
        if (inner)
            inner(busy);
        if (busy)
            g_busySince = bench::nowMs();
        else
            g_serverMs += bench::nowMs() - g_busySince;
    };
    // Zeroed after the window has connected, which leaves only the waits of this open in the sum.
    g_serverMs = 0;
    const double t0 = bench::nowMs();
    bench::chooseTable(w, QStringLiteral("w0"));
    QCoreApplication::processEvents();
    // Grabbing the viewport paints it at once, so the first paint is finished before the total is
    // taken on the next line.
    const QPixmap shot = grid->viewport()->grab();
    const WindowTimes times{bench::nowMs() - t0, g_serverMs};
    // Put back before the checks below, which can throw; otherwise the next window would wrap this
    // wrapper and count its waits twice.
    dac::Connection::BusyHook = inner;
    prompter.expectNoMessage("opening");
    // A short result or a blank picture would make the window look fast, so its timing is
    // rejected.
    if (shot.isNull() || grid->model()->columnCount() != tables * kColumnsPerTable
        || grid->model()->rowCount() != rows)
        throw std::runtime_error("grid shows " + std::to_string(grid->model()->columnCount()) + " columns");
    return times;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    try {
        const long rows = bench::parseRows(argc, argv, 200);
        // The application gets a made-up argument list, so it never sees --rows. Qt keeps
        // references to both the count and the array, so they have to outlive `app`.
        int qargc = 1;
        char name[] = "bench_wide";
        char *qargv[] = {name, nullptr};
        DorvaneApplication app(qargc, qargv);
        auto *prompter = new bench::StatementPrompter;
        Prompter::install(prompter);

        bench::BenchServer server;
        const bench::ServerSettings &s = server.settings();
        const double m0 = bench::nowMs();
        std::fprintf(stderr, "making %d tables of %d columns x %ld rows ...\n", kTables, kColumnsPerTable, rows);
        makeTables(s, rows);
        const double madeS = (bench::nowMs() - m0) / 1000.0;

        struct Line { int columns; double layer; double window; double server; };
        std::vector<Line> lines;
        for (int tables : {1, 2, 4}) {
            std::vector<double> layer, window, server;
            for (int run = 0; run < kRuns; ++run) {
                std::fprintf(stderr, "%d columns, run %d/%d\n", tables * kColumnsPerTable, run + 1, kRuns);
                // Layer and window take turns within each run, so a slow spell of the machine
                // tends to touch both.
                layer.push_back(layerOpen(s, tables, rows));
                const WindowTimes w = windowOpen(s, *prompter, tables, rows);
                window.push_back(w.total);
                server.push_back(w.server);
            }
            lines.push_back({tables * kColumnsPerTable, bench::median(layer), bench::median(window),
                             bench::median(server)});
        }
        std::printf("bench_wide: a typed statement joining tables of %d columns (INT, VARCHAR, DATETIME, DECIMAL,"
                    " DOUBLE; accented and non-Latin text, NULLs), %ld rows; tables made in %.1f s; %d runs, median\n",
                    kColumnsPerTable, rows, madeS, kRuns);
        std::printf("  %-8s %12s %12s %18s %8s\n", "columns", "layer ms", "window ms", "window's server ms", "ratio");
        for (const Line &l : lines)
            std::printf("  %-8d %12.1f %12.1f %18.1f %8.2f\n", l.columns, l.layer, l.window, l.server,
                        l.window / l.layer);
        std::printf("  (window = choosing the table in field selection with the statement typed in the dialog, to the"
                    " grid's first paint; window's server = the part of it spent waiting for the server: the dialog's\n"
                    "   column list and the statement; layer = dac::Query::Execute of the same statement)\n");
        // Relies on the widths being listed in ascending order, with at least two of them: the
        // last is 4,096 columns and the one before it 2,048.
        const Line &wide = lines.back(), &half = lines[lines.size() - 2];
        bench::printRatio("bench_wide", "window_4096_over_layer", wide.window / wide.layer, 2.0);
        // The columns double between these two, so a ratio near 2 means linear growth and one near
        // 4 means growth with the square. Going from 300 ms to 600 ms gives 2.
        bench::printRatio("bench_wide", "window_growth_4096_over_2048", wide.window / half.window, 0);
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_wide: %s\n", e.what());
        return 1;
    }
}
