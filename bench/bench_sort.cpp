// Sorting an open result in memory: dac::Query::SetIndexFieldNames against
// std::stable_sort of a permutation over plain vectors of the same keys.
//
//   bench_sort [--rows N]      (default 1,000,000)

#include "BenchServer.h"

#include "common/Errors.h"
#include "dac/Connection.h"
#include "dac/Query.h"

#include <QString>
#include <QStringList>

#include <cstdio>
#include <numeric>
#include <optional>

namespace {

// Times dac::Query's in-memory sort against std::stable_sort on the same rows, for three keys of a
// plain table and for names in many scripts. The plain keys are copied out of the open query once,
// while the many-script names are sorted by weights the server computes. Each baseline leaves its
// result in one permutation vector that the next sort overwrites, so the first run compares it
// with the query's order straight away. Exceptions travel up to main, which prints them and
// returns 1.
constexpr int kRuns = 3;

// The view need not end in a zero byte, which strtoll needs, so the bytes are copied into a
// QByteArray first. An empty view gives 0.
long long parseInt(QByteArrayView v)
{
    return std::strtoll(v.toByteArray().constData(), nullptr, 10);
}

// "YYYY-MM-DD HH:MM:SS" as the number YYYYMMDDHHMMSS, which orders the same way.
long long parseDateTime(QByteArrayView v)
{
    long long n = 0;
    // Separators are skipped, so "2024-03-05 07:08:09" becomes 20240305070809. Order is kept
    // because the fields are zero-padded and run from year to second; the result is too large for
    // 32 bits.
    for (char c : v)
        if (c >= '0' && c <= '9')
            n = n * 10 + (c - '0');
    return n;
}

// The ASCII case folding of utf8mb4_general_ci, which is all the data needs; shorter first on a tie.
int compareFolded(const std::string &a, const std::string &b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Unsigned bytes put multi-byte UTF-8 characters after ASCII. With a signed char they
        // would be negative and sort before it.
        unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
        if (x >= 'A' && x <= 'Z')
            x += 32;
        if (y >= 'A' && y <= 'Z')
            y += 32;
        if (x != y)
            return x < y ? -1 : 1;
    }
    // Reached only when the shared length matches: "ab" against "ABC" ties on two bytes and gives
    // -1 because it is shorter.
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Names from many scripts: Latin with diacritics, Cyrillic, Greek, CJK, emoji; every 40th is NULL.
void makeMixedTable(const bench::ServerSettings &s, long rows)
{
    bench::RawSession db(s, bench::kDatabase);
    db.exec("CREATE TABLE m (id INT PRIMARY KEY, name VARCHAR(60)) ENGINE=InnoDB");
    db.exec("START TRANSACTION");
    // Ids run from 1 to rows without gaps. The CRC32 suffix depends on the id alone, so repeated
    // benchmarks sort the same names.
    db.exec("INSERT INTO m SELECT seq, IF(seq % 40 = 0, NULL, CONCAT(" + bench::mixedNameSql("seq")
            + ", ' ', CRC32(seq * 7) % 1000)) FROM seq_1_to_" + std::to_string(rows));
    db.exec("COMMIT");
}

// The server's own sort keys of m.name in id order, trailing blank weights dropped
// (the data has no characters below a blank, so what is left orders the same).
std::vector<std::optional<std::string>> serverKeys(const bench::ServerSettings &s)
{
    bench::RawSession db(s, bench::kDatabase);
    // Ordering by id ties key i to the row with the (i + 1)-th id. The caller indexes these keys
    // and its own id vector with the same permutation, so both must list the rows alike.
    const std::string sql = "SELECT WEIGHT_STRING(name) FROM m ORDER BY id";
    if (mysql_real_query(db.handle(), sql.data(), (unsigned long)sql.size()) != 0)
        throw std::runtime_error(mysql_error(db.handle()));
    // Rows are streamed rather than buffered in the client, so the result has to be read to its
    // end and freed before this session can run another statement.
    MYSQL_RES *r = mysql_use_result(db.handle());
    if (!r)
        throw std::runtime_error(mysql_error(db.handle()));
    std::vector<std::optional<std::string>> keys;
    while (MYSQL_ROW row = mysql_fetch_row(r)) {
        if (!row[0]) {
            // A NULL name still takes a place, as an empty optional, so later keys keep their row
            // positions.
            keys.emplace_back();
            continue;
        }
        // Weights contain zero bytes, so the length must come from the client library; building
        // the string from the pointer alone would stop at the first zero.
        std::string k(row[0], mysql_fetch_lengths(r)[0]);
        // A blank weighs two bytes, 00 20. The bytes 00 41 00 20 00 20 shrink to 00 41 in two
        // passes, and a name of blanks alone ends as an empty string, which still differs from
        // NULL.
        while (k.size() >= 2 && k[k.size() - 2] == '\0' && k[k.size() - 1] == ' ')
            k.resize(k.size() - 2);
        keys.emplace_back(std::move(k));
    }
    mysql_free_result(r);
    return keys;
}

// Parallel vectors: entry i of each describes record i + 1 of the query as first opened. The
// many-script case fills only the ids.
struct Keys
{
    std::vector<long long> id;
    std::vector<int> a;
    std::vector<std::string> name;
    std::vector<long long> at;
};

// Sorts row numbers, not keys, so `less` receives two indexes and looks the keys up itself. The
// permutation is reset to 0, 1, 2 and so on before the clock starts, so each run begins from the
// unsorted order. Row numbers are 32-bit, which bounds n.
template<typename Less>
double timeBaseline(std::size_t n, Less less, std::vector<std::uint32_t> &perm)
{
    perm.resize(n);
    std::iota(perm.begin(), perm.end(), 0u);
    const double t0 = bench::nowMs();
    std::stable_sort(perm.begin(), perm.end(), less);
    return bench::nowMs() - t0;
}

// Whether the query's current order lists the rows in the permutation's order (by id).
bool sameOrder(const dac::Query &q, int idField, const Keys &keys, const std::vector<std::uint32_t> &perm)
{
    if (std::size_t(q.RecordCount()) != perm.size())
        return false;
    // Ids are compared rather than keys, so rows with equal keys must also come in the same order.
    // As the baseline is stable, the query has to leave ties in their opening order to match.
    for (std::size_t i = 0; i < perm.size(); ++i)
        if (parseInt(q.CellBytes(int(i) + 1, idField)) != keys.id[perm[i]])
            return false;
    return true;
}

int run(long rows)
{
    bench::BenchServer server;
    const bench::ServerSettings &s = server.settings();
    std::fprintf(stderr, "making %ld rows ...\n", rows);
    double t0 = bench::nowMs();
    bench::makeTable(s, rows);
    makeMixedTable(s, rows);
    const double makeMs = bench::nowMs() - t0;

    dac::Connection conn;
    conn.Server = QString::fromStdString(s.host);
    conn.Port = s.port;
    conn.Username = QString::fromStdString(s.user);
    conn.Password = QString::fromStdString(s.password);
    QStringList databases;
    conn.GetDatabaseNames(databases); // opens the session
    if (!databases.contains(QLatin1String(bench::kDatabase)))
        throw std::runtime_error("database bench is missing");
    conn.SetDatabase(QString::fromLatin1(bench::kDatabase));

    dac::Query q(&conn);
    q.SetSQL(QStringLiteral("SELECT * FROM t"));
    t0 = bench::nowMs();
    q.Execute();
    const double openMs = bench::nowMs() - t0;
    if (q.RecordCount() != rows)
        throw std::runtime_error("query has " + std::to_string(q.RecordCount()) + " rows");
    // Field positions are looked up once here, which keeps name searches out of the per-row loops.
    const int idF = q.FieldByName(QStringLiteral("id"))->Index();
    const int aF = q.FieldByName(QStringLiteral("a"))->Index();
    const int nameF = q.FieldByName(QStringLiteral("name"))->Index();
    const int atF = q.FieldByName(QStringLiteral("at"))->Index();

    // Plain key vectors in the server's order, read from the layer so both sides sort the same data.
    Keys keys;
    const std::size_t n = std::size_t(q.RecordCount());
    t0 = bench::nowMs();
    keys.id.reserve(n);
    keys.a.reserve(n);
    keys.name.reserve(n);
    keys.at.reserve(n);
    // Records count from 1 and the vectors from 0. This loop has to run before the first
    // SetIndexFieldNames call, since the keys must be in the opening order.
    for (int r = 1; r <= int(n); ++r) {
        keys.id.push_back(parseInt(q.CellBytes(r, idF)));
        keys.a.push_back(int(parseInt(q.CellBytes(r, aF))));
        const QByteArrayView name = q.CellBytes(r, nameF);
        keys.name.emplace_back(name.data(), std::size_t(name.size()));
        keys.at.push_back(parseDateTime(q.CellBytes(r, atF)));
    }
    const double extractMs = bench::nowMs() - t0;

    // One case per sorted key, with one timing per run in each vector. For the first three cases
    // `key` is also the field name handed to the query.
    struct Case
    {
        const char *key;
        const char *baseline;
        std::vector<double> layer, reset, base;
        bool same = true;
    };
    std::vector<Case> cases = {{"a", "int", {}, {}, {}},
                               {"name", "std::string, ASCII case-folded compare", {}, {}, {}},
                               {"at", "int64 YYYYMMDDHHMMSS", {}, {}, {}}};
    std::vector<std::uint32_t> perm;
    for (int runNo = 0; runNo < kRuns; ++runNo) {
        for (Case &c : cases) {
            std::fprintf(stderr, "run %d/%d: %s\n", runNo + 1, kRuns, c.key);
            t0 = bench::nowMs();
            // Clearing the order first keeps the next sort from starting on rows an earlier one
            // arranged. Its cost is recorded apart from the sort's.
            q.SetIndexFieldNames(QString());
            c.reset.push_back(bench::nowMs() - t0);
            t0 = bench::nowMs();
            q.SetIndexFieldNames(QString::fromLatin1(c.key));
            c.layer.push_back(bench::nowMs() - t0);

            const std::string key = c.key;
            double ms = 0;
            if (key == "a")
                ms = timeBaseline(n, [&](std::uint32_t x, std::uint32_t y) { return keys.a[x] < keys.a[y]; }, perm);
            else if (key == "name")
                ms = timeBaseline(n, [&](std::uint32_t x, std::uint32_t y) {
                    return compareFolded(keys.name[x], keys.name[y]) < 0;
                }, perm);
            else
                ms = timeBaseline(n, [&](std::uint32_t x, std::uint32_t y) { return keys.at[x] < keys.at[y]; }, perm);
            c.base.push_back(ms);
            // The keys don't change between runs, so one check is enough. It must stay inside this
            // loop because the next case overwrites `perm`.
            if (runNo == 0)
                c.same = sameOrder(q, idF, keys, perm);
        }
    }
    q.SetIndexFieldNames(QString());
    q.Close();

    // Names from many scripts, against a sort of the server's own keys of the same rows.
    dac::Query mixed(&conn);
    mixed.SetSQL(QStringLiteral("SELECT * FROM m"));
    mixed.Execute();
    const int mixedId = mixed.FieldByName(QStringLiteral("id"))->Index();
    const std::vector<std::optional<std::string>> weights = serverKeys(s);
    // The permutation built over the weights also indexes the ids, so a difference in number would
    // pair keys with the wrong rows or read past the end.
    if (weights.size() != std::size_t(mixed.RecordCount()))
        throw std::runtime_error("weights and rows differ in number");
    Keys mixedIds;
    for (int r = 1; r <= mixed.RecordCount(); ++r)
        mixedIds.id.push_back(parseInt(mixed.CellBytes(r, mixedId)));
    // "mixed" is only a label for the report; the field actually sorted is "name".
    Case m{"mixed", "server WEIGHT_STRING bytes, NULL first", {}, {}, {}};
    for (int runNo = 0; runNo < kRuns; ++runNo) {
        std::fprintf(stderr, "run %d/%d: mixed\n", runNo + 1, kRuns);
        t0 = bench::nowMs();
        mixed.SetIndexFieldNames(QString());
        m.reset.push_back(bench::nowMs() - t0);
        t0 = bench::nowMs();
        mixed.SetIndexFieldNames(QStringLiteral("name"));
        m.layer.push_back(bench::nowMs() - t0);
        m.base.push_back(timeBaseline(weights.size(), [&](std::uint32_t x, std::uint32_t y) {
            const auto &a = weights[x], &b = weights[y];
            // NULL against a value is less, a value against NULL is not, and two NULLs are equal.
            // That keeps the strict ordering stable_sort requires and avoids dereferencing an
            // empty optional.
            if (!a || !b)
                return !a && b;
            return *a < *b;
        }, perm));
        if (runNo == 0)
            m.same = sameOrder(mixed, mixedId, mixedIds, perm);
    }
    // Added only after the timing loop above has finished, since that loop would pass "mixed" to
    // the query as a field name.
    cases.push_back(std::move(m));

    std::printf("bench_sort: in-memory sort of SELECT * FROM t, %ld rows x 6 columns (mixed: SELECT * FROM m,"
                " names from many scripts, utf8mb4_general_ci)\n", rows);
    std::printf("  table made in %.1f s; Query::Execute (open) %.0f ms; baseline key extraction via CellBytes"
                " (all three keys, not in the baseline figures) %.0f ms\n", makeMs / 1000.0, openMs, extractMs);
    std::printf("  %d runs each, median shown; each layer sort follows SetIndexFieldNames(\"\")\n\n", kRuns);
    std::printf("  %-6s %-40s %12s %12s %8s %10s %6s\n", "key", "baseline keys", "layer ms", "baseline ms",
                "ratio", "reset ms", "same");
    for (const Case &c : cases) {
        const double layer = bench::median(c.layer), base = bench::median(c.base);
        std::printf("  %-6s %-40s %12.1f %12.1f %8.2f %10.2f %6s\n", c.key, c.baseline, layer, base, layer / base,
                    bench::median(c.reset), c.same ? "yes" : "NO");
    }
    std::printf("  (ratio = layer / baseline; same = the layer's order equals the baseline permutation)\n");
    for (const Case &c : cases) {
        const std::string name = std::string("sort_") + c.key + "_over_baseline";
        const bool mixed = std::string(c.key) == "mixed";
        bench::printRatio("bench_sort", name.c_str(), bench::median(c.layer) / bench::median(c.base), mixed ? 2.0 : 0);
    }
    for (const Case &c : cases) {
        std::printf("  runs %-5s layer:", c.key);
        for (double v : c.layer)
            std::printf(" %.0f", v);
        std::printf("   baseline:");
        for (double v : c.base)
            std::printf(" %.0f", v);
        std::printf("\n");
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    try {
        // Arguments are parsed inside the try block, so an exception from there is reported like
        // one from the benchmark.
        return run(bench::parseRows(argc, argv, 1000000));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_sort: %s\n", e.what());
        return 1;
    }
}
