// Fetching a whole table: dac::Query::Execute against the client library's own
// mysql_store_result and mysql_use_result walks over the same rows and session.
//
//   bench_fetch [--rows N]      (default 1,000,000)
//
// Each case runs in a fresh child process (this program again, with a case
// argument) so that its peak resident memory is its own.

#include "BenchConnection.h"

#include "common/Errors.h"
#include "dac/Connection.h"
#include "dac/Query.h"

#include <QString>

#include <cstdio>
#include <map>
#include <sstream>

#include <sys/resource.h>

namespace {

// The parent fills a table, walks it once to learn its true row and byte counts, then starts one
// child for each case and round. A child connects first, times a single SELECT of the whole table
// and prints its figures, which spawnCase parses. A result that disagrees with the known counts
// stops the run, so the medians and ratios at the end rest on cases that saw the same data. The
// layer's case stops once Execute returns, while both baselines also walk the values inside the
// timed span.
constexpr int kRuns = 3;
// The labels in runParent are matched to these by index.
const char *const kCases[] = {"layer", "store", "use"};

struct Outcome
{
    double wallMs = 0;
    double cpuMs = 0; // this process's user + system time over the same span
    long baseKb = 0; // resident right after connecting
    long peakKb = 0; // high-water mark at the end
    long long rows = 0;
    long long bytes = -1; // value bytes seen; -1 when the case does not walk the values
    // The peak covers the process's whole life, so memory used briefly while connecting counts too
    // if nothing later exceeds it.
    double resultKb() const { return double(peakKb - baseKb); }
};

// Sums the lengths of every value, as a consumer of the rows must at least look at each.
long long walk(MYSQL_RES *res, long long &rows)
{
    // Works on stored and unbuffered results alike. rows is added to, not reset, so the caller
    // starts it at zero.
    const unsigned n = mysql_num_fields(res);
    long long bytes = 0;
    // With an unbuffered result a null row means either the end or a lost connection. The caller
    // has to tell them apart, by mysql_errno or by the row count.
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
        // Lengths hold for the current row only and are fetched anew each time. A row of 7, NULL
        // and 'ab' adds 1 + 0 + 2 = 3 bytes.
        const unsigned long *len = mysql_fetch_lengths(res);
        for (unsigned i = 0; i < n; ++i)
            if (row[i])
                bytes += (long long)len[i];
        ++rows;
    }
    return bytes;
}

double cpuNowMs()
{
    rusage u{};
    // RUSAGE_SELF covers all threads of the process, so work the client does on another thread is
    // counted as well. 1 s and 250,000 µs become 1250 ms.
    getrusage(RUSAGE_SELF, &u);
    return (double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0
            + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0);
}

// ---- child: one measured case ------------------------------------------------

int runCase(const std::string &mode)
{
    const bench::ServerSettings s = bench::importSettings();
    dac::Connection conn;
    bench::openConnection(conn, s);

    Outcome out;
    // Read after the connection is open, so the session's own memory stays out of the result's
    // share.
    out.baseKb = bench::statusKb("VmRSS");
    const QString sql = QStringLiteral("SELECT * FROM t");

    if (mode == "layer") {
        dac::Query q(&conn);
        q.SetSQL(sql);
        // The CPU clock starts before the wall clock and stops after it, so its span encloses the
        // other. Creating the query and setting its text stay outside both.
        const double c0 = cpuNowMs(), t0 = bench::nowMs();
        q.Execute();
        out.wallMs = bench::nowMs() - t0;
        out.cpuMs = cpuNowMs() - c0;
        // Read once the clocks have stopped. bytes keeps its -1 here, which tells the parent that
        // there is no byte count to compare.
        out.rows = q.RecordCount();
        out.peakKb = bench::statusKb("VmHWM");
    } else if (mode == "store" || mode == "use") {
        // The layer's own session, so both sides have the same options (TLS, character set).
        MYSQL *db = dac::BaselineAccess::handle(conn);
        // Converted before the clock starts, so the baseline is not charged for Qt's text
        // conversion.
        const QByteArray text = sql.toUtf8();
        const double c0 = cpuNowMs(), t0 = bench::nowMs();
        if (mysql_real_query(db, text.constData(), (unsigned long)text.size()) != 0)
            throw std::runtime_error(mysql_error(db));
        // Store brings the whole result into client memory before the walk; use leaves the rows to
        // be read from the connection as the walk asks for them. The walk must therefore be inside
        // the timed span for both.
        MYSQL_RES *res = mode == "store" ? mysql_store_result(db) : mysql_use_result(db);
        if (!res)
            throw std::runtime_error(mysql_error(db));
        out.bytes = walk(res, out.rows);
        // Catches an unbuffered read that broke off midway, which walk alone cannot tell from the
        // end.
        if (mysql_errno(db) != 0)
            throw std::runtime_error(mysql_error(db));
        out.wallMs = bench::nowMs() - t0;
        out.cpuMs = cpuNowMs() - c0;
        out.peakKb = bench::statusKb("VmHWM");
        // Freed after the clocks have stopped, as the layer's query is too, so neither side is
        // timed on releasing its result.
        mysql_free_result(res);
    } else {
        throw std::runtime_error("unknown case " + mode);
    }
    // The six values must keep the order in which spawnCase reads them; the flush sends the line
    // out before the process ends.
    std::printf("RESULT %.3f %.3f %ld %ld %lld %lld\n", out.wallMs, out.cpuMs, out.baseKb, out.peakKb, out.rows, out.bytes);
    std::fflush(stdout);
    return 0;
}

// ---- parent ------------------------------------------------------------------

Outcome spawnCase(const std::string &mode)
{
    const std::string text = bench::runCaseChild("bench_fetch", mode);
    Outcome o;
    std::istringstream in(text);
    in >> o.wallMs >> o.cpuMs >> o.baseKb >> o.peakKb >> o.rows >> o.bytes;
    // One test covers all six values, because a stream that has failed to read one number stays
    // failed for the rest.
    if (!in)
        throw std::runtime_error("case " + mode + " printed a bad result");
    return o;
}

int runParent(long rows)
{
    // Kept alive for the whole function, since the children started below connect to it with the
    // exported settings.
    bench::BenchServer server;
    const bench::ServerSettings &s = server.settings();
    bench::exportSettings(s);

    std::fprintf(stderr, "making %ld rows ...\n", rows);
    double t0 = bench::nowMs();
    bench::makeTable(s, rows);
    const double makeMs = bench::nowMs() - t0;

    // One untimed walk: warms the server's buffer pool and counts the value bytes as sent.
    long long valueBytes = 0, seen = 0;
    {
        bench::RawSession db(s, bench::kDatabase);
        db.exec("ANALYZE TABLE t");
        if (mysql_query(db.handle(), "SELECT * FROM t") != 0)
            throw std::runtime_error(mysql_error(db.handle()));
        // Unbuffered, so the parent does not hold a copy of the table while it counts.
        MYSQL_RES *res = mysql_use_result(db.handle());
        if (!res)
            throw std::runtime_error(mysql_error(db.handle()));
        valueBytes = walk(res, seen);
        mysql_free_result(res);
    }
    // Guards the reference figures: a short table or a walk that broke off would make every later
    // comparison wrong.
    if (seen != rows)
        throw std::runtime_error("table has " + std::to_string(seen) + " rows");

    std::string cipher = "none";
    {
        // This connection is opened only to learn the cipher for the report and is gone before the
        // first case starts. An empty name leaves "none".
        dac::Connection conn;
        conn.Server = QString::fromStdString(s.host);
        conn.Port = s.port;
        conn.Username = QString::fromStdString(s.user);
        conn.Password = QString::fromStdString(s.password);
        conn.Open();
        if (!conn.SslCipher().isEmpty())
            cipher = conn.SslCipher().toStdString();
    }

    std::map<std::string, std::vector<Outcome>> results;
    for (int run = 0; run < kRuns; ++run) {
        // Rounds interleave the cases, so drift (page cache, other load) spreads over all of them.
        for (const char *mode : kCases) {
            std::fprintf(stderr, "run %d/%d: %s\n", run + 1, kRuns, mode);
            // Three rounds of three cases make nine child processes.
            const Outcome o = spawnCase(mode);
            if (o.rows != rows)
                throw std::runtime_error(std::string(mode) + " saw " + std::to_string(o.rows) + " rows");
            // The layer's -1 skips this test. Store and use must both arrive at the sum from the
            // untimed walk.
            if (o.bytes >= 0 && o.bytes != valueBytes)
                throw std::runtime_error(std::string(mode) + " saw other value bytes");
            results[mode].push_back(o);
        }
    }

    // A median is taken for each figure by itself, so a row's time, CPU and memory may come from
    // different runs.
    auto medianOf = [&](const char *mode, auto get) { return bench::medianOf(results, mode, get); };
    auto wall = [](const Outcome &o) { return o.wallMs; };
    auto cpu = [](const Outcome &o) { return o.cpuMs; };
    // Turned from kB into bytes here, so that it can be divided by valueBytes directly.
    auto mem = [](const Outcome &o) { return o.resultKb() * 1024.0; };

    std::printf("bench_fetch: SELECT * FROM t, %ld rows x 6 columns (id INT, a INT, name VARCHAR(40), at DATETIME,"
                " val DOUBLE, note TEXT)\n", rows);
    std::printf("  table made in %.1f s; value bytes as sent (text protocol): %lld B = %.1f MiB (%.1f B/row)\n",
                makeMs / 1000.0, valueBytes, bench::toMiB(double(valueBytes)), double(valueBytes) / double(rows));
    std::printf("  session TLS cipher: %s; each case in a fresh process, %d runs, median shown\n\n", cipher.c_str(),
                kRuns);
    std::printf("  %-38s %9s %13s %17s   %s\n", "case", "wall ms", "client CPU ms", "result peak MiB",
                "runs: wall ms / CPU ms / MiB");
    const char *labels[] = {"layer: dac::Query SetSQL + Execute", "baseline: mysql_store_result + walk",
                            "baseline: mysql_use_result + walk"};
    for (int i = 0; i < 3; ++i) {
        const char *mode = kCases[i];
        std::string runs;
        for (const Outcome &o : results[mode]) {
            char part[80];
            // The separator is left out while runs is still empty. A single run reads like
            // 812/640/95.3, and snprintf cuts anything beyond the 80 characters.
            std::snprintf(part, sizeof part, "%s%.0f/%.0f/%.1f", runs.empty() ? "" : ", ", o.wallMs, o.cpuMs,
                          bench::toMiB(o.resultKb() * 1024.0));
            runs += part;
        }
        std::printf("  %-38s %9.1f %13.1f %17.1f   %s\n", labels[i], medianOf(mode, wall), medianOf(mode, cpu),
                    bench::toMiB(medianOf(mode, mem)), runs.c_str());
    }
    // Ratios are formed from these medians, not averaged over single runs: 1150 ms against 1000 ms
    // gives 1.15.
    const double layerMs = medianOf("layer", wall), storeMs = medianOf("store", wall), useMs = medianOf("use", wall);
    const double layerCpu = medianOf("layer", cpu), storeCpu = medianOf("store", cpu), useCpu = medianOf("use", cpu);
    const double layerMem = medianOf("layer", mem), storeMem = medianOf("store", mem);
    std::printf("\n  ratios (medians):\n");
    std::printf("    layer time / use_result time          %6.2f   (client CPU: %.2f)\n", layerMs / useMs,
                layerCpu / useCpu);
    std::printf("    layer time / store_result time        %6.2f   (client CPU: %.2f)\n", layerMs / storeMs,
                layerCpu / storeCpu);
    // The divisor counts the values alone, without NULLs, packet headers or length prefixes, so
    // anything the layer stores beside the values pushes this ratio up.
    std::printf("    layer peak / value bytes              %6.2f\n", layerMem / double(valueBytes));
    std::printf("    layer peak / store_result peak        %6.2f\n", layerMem / storeMem);
    std::printf("    store_result peak / value bytes       %6.2f\n", storeMem / double(valueBytes));
    bench::printRatio("bench_fetch", "layer_time_over_use_result", layerMs / useMs, 1.15);
    bench::printRatio("bench_fetch", "layer_cpu_over_use_result", layerCpu / useCpu, 2.5);
    bench::printRatio("bench_fetch", "layer_time_over_store_result", layerMs / storeMs, 0);
    bench::printRatio("bench_fetch", "layer_peak_over_value_bytes", layerMem / double(valueBytes), 0);
    bench::printRatio("bench_fetch", "layer_peak_over_store_result_peak", layerMem / storeMem, 0);
    std::printf("  (peak = VmHWM at the end minus VmRSS right after connecting; client CPU = the child's user +"
                " system time over the timed span, TLS decryption included)\n");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    try {
        // The child form is accepted only with exactly one case name after --case; any other
        // arguments go to parseRows. An exception in either part ends in exit code 1.
        if (argc == 3 && std::string(argv[1]) == "--case")
            return runCase(argv[2]);
        return runParent(bench::parseRows(argc, argv, 1000000));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_fetch: %s\n", e.what());
        return 1;
    }
}
