// A table of any size: dac::Query opening tables of 3, 30 and 100 million rows
// as a window onto the server, against the client library asking the same
// server for one screen of rows and for the count.
//
//   bench_anysize [--rows N[,N...]] [--data DIR] [--runs R]
//
// The tables are made once by scripts/bench-anysize-data in a private server
// folder kept between runs (default /work/bench-data/anysize); a size asked for
// that is not made yet is skipped with a note. Without --rows every size made is
// measured.
//
// Each run of a size is two fresh child processes (this program again, with a
// case argument): "client", the baselines on a dac::Connection's own session
// through the client library (same TLS and character set), and "layer", the
// real path: OpenTable, the exact count, jumps, two sorts and a Find, in the
// order a user would take them, with the resident size after each.

#include "BenchConnection.h"

#include "common/Errors.h"
#include "dac/Connection.h"
#include "dac/Query.h"
#include "dac/TableWindow.h"

#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <sys/stat.h>

namespace {

// Times the same work twice, through dac::Query and through plain client library calls, and
// refuses to report if the two disagree. main either runs one case in this process or becomes the
// parent, which opens a KeptServer, exports its login and calls measureSize for each size found in
// the `made` table. measureSize starts the children, runClient and runLayer, which hand their
// figures back as one RESULT line written by printFigures and read by parseFigures. Both children
// derive their table name, jump targets and Find text from the helpers here, so their figures can
// be compared key by key.
const char *const kProgram = "bench_anysize";
const char *const kDefaultData = "/work/bench-data/anysize";
const char *const kDb = "anysize";
// The sizes tried when --rows is not given. runParent looks each one up among the tables recorded
// as made and skips those it does not find.
constexpr long kSizes[] = {3000000, 30000000, 100000000};
constexpr int kScreen = 40;        // rows a grid shows at once
constexpr int kRandomJumps = 15;
// Found in about one name in twelve (Ström, Ångström, and Strom as general_ci
// compares), so that the first page comes soon and the count needs every row.
const char *const kFind = "ström";
// `id` has to stay first: timedQuery keeps the first value of the first row, and runClient reads
// that value as the record's id.
const char *const kColumns = "`id`, `name`, `note`, `born`, `amount`, `updated`";
// The three targets are printed beside the figures for scripts to judge; missing one does not
// change the exit status.
constexpr double kFirstRowsTarget = 2.0;
constexpr double kResidentTargetMiB = 64.0;
constexpr double kJumpTargetMs = 200.0;

// Gives the bare name, for example t_3000000 for 3000000 rows. SQL text adds its own backquotes,
// while OpenTable is given the name without them.
std::string tableOf(long rows) { return "t_" + std::to_string(rows); }

// The condition the window's Find sends for kFind: LIKE in every column, text
// as it is and other values as the text the grid shows.
std::string findWhere()
{
    // The word goes into the SQL as it stands, so kFind must hold no quote, backslash, % or _. The
    // conditions are joined by OR without outer brackets; a caller that adds an AND has to bracket
    // the whole.
    const std::string like = std::string(" LIKE '%") + kFind + "%'";
    return "`name`" + like + " OR `note`" + like + " OR CAST(`id` AS CHAR)" + like + " OR CAST(`born` AS CHAR)" + like
           + " OR CAST(`amount` AS CHAR)" + like + " OR CAST(`updated` AS CHAR)" + like;
}

// Random record numbers (1-based), the same in every run and both cases.
std::vector<long> randomRecords(long rows)
{
    // The seed depends on the row count alone, so the client and layer processes arrive at the
    // same list without passing it between them. Another generator or seed would make jump figures
    // incomparable with those of earlier runs.
    std::mt19937_64 gen(std::uint64_t(rows) * 7919u);
    std::uniform_int_distribution<long> pick(1, rows);
    std::vector<long> v;
    for (int i = 0; i < kRandomJumps; ++i)
        v.push_back(pick(gen));
    return v;
}

// The first number of /proc/loadavg is the one-minute average. The result stays -1 when the file
// cannot be opened.
double loadAverage()
{
    std::ifstream in("/proc/loadavg");
    double one = -1;
    in >> one;
    return one;
}

// ---- the client library on the layer's own session -----------------------------

struct Timed
{
    // Milliseconds from sending the statement until its result has been read and freed.
    double ms = 0;
    std::string first; // first value of the first row
    long long rows = 0;
};

// Runs a statement that must give a result set; one without, such as SET, ends in the "no result"
// error. mysql_store_result brings all rows over before it returns, so the time covers the
// server's work, the transfer and a walk over the rows.
Timed timedQuery(MYSQL *db, const std::string &sql)
{
    Timed t;
    const double t0 = bench::nowMs();
    if (mysql_real_query(db, sql.data(), (unsigned long)sql.size()) != 0)
        throw std::runtime_error(std::string(mysql_error(db)) + " in: " + sql.substr(0, 200));
    MYSQL_RES *res = mysql_store_result(db);
    if (!res)
        throw std::runtime_error(std::string("no result: ") + mysql_error(db));
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
        // The increment sits inside the test so that every row is counted while the test is true
        // for the first alone: with 40 rows it compares 0, 1, 2 and so on, and rows ends at 40. A
        // NULL first value leaves `first` empty, just as a result without rows does.
        if (t.rows++ == 0 && row[0])
            t.first = std::string(row[0], mysql_fetch_lengths(res)[0]);
    }
    mysql_free_result(res);
    t.ms = bench::nowMs() - t0;
    return t;
}

// ---- child outcomes --------------------------------------------------------------

// What one child measured, as name/value pairs: written "RESULT k=v k=v ...".
using Figures = std::map<std::string, double>;

// runCaseChild looks for "RESULT " with its blank, which here comes from the first pair. An empty
// map would print the bare word and be taken as a case without a result.
void printFigures(const Figures &f)
{
    std::printf("RESULT");
    for (const auto &[k, v] : f)
        std::printf(" %s=%.6g", k.c_str(), v);
    std::printf("\n");
    std::fflush(stdout);
}

// Reverses printFigures: "open_ms=12.5" splits at position 7 into the key open_ms and the value
// 12.5. Items are separated by white space, so a key may contain neither blanks nor an equals
// sign. A value that is not a number makes std::stod throw.
Figures parseFigures(const std::string &text)
{
    Figures f;
    std::istringstream in(text);
    std::string item;
    while (in >> item) {
        const auto eq = item.find('=');
        if (eq == std::string::npos)
            throw std::runtime_error("bad result item " + item);
        f[item.substr(0, eq)] = std::stod(item.substr(eq + 1));
    }
    return f;
}

// Takes the same steps as bench::openConnection but chooses kDb, the kept database, instead of the
// small benchmark's. Both children connect through here, which gives the baseline and the layer
// the same session options.
void connectLayer(dac::Connection &conn, const bench::ServerSettings &s)
{
    conn.Server = QString::fromStdString(s.host);
    conn.Port = s.port;
    conn.Username = QString::fromStdString(s.user);
    conn.Password = QString::fromStdString(s.password);
    conn.Open();
    conn.SetDatabase(QString::fromLatin1(kDb));
}

// ---- child: the baselines ----------------------------------------------------------

int runClient(long rows)
{
    // The login comes from the environment, where runParent put it before starting any child.
    // Running a case by hand needs the same variables set.
    const bench::ServerSettings s = bench::importSettings();
    // With an application the session has no read limit of the library's, as the
    // layer's has not: a count over 100 million rows outlasts that limit.
    int argc = 1;
    // QCoreApplication keeps references to argc and argv, so these are local variables declared
    // before it, and they outlive it.
    char name[] = "bench_anysize";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    dac::Connection conn;
    connectLayer(conn, s);
    // The handle belongs to conn, so it is used here but not closed.
    MYSQL *db = dac::BaselineAccess::handle(conn);
    const std::string t = "`" + tableOf(rows) + "`";
    const std::string select = std::string("SELECT ") + kColumns + " FROM " + t;
    const std::string screen = " LIMIT " + std::to_string(kScreen);
    Figures f;

    const Timed first = timedQuery(db, select + " ORDER BY `id`" + screen);
    // This proves that the keys start at 1 and that a full screen came back, so a table with fewer
    // than 40 rows ends the case here.
    if (first.first != "1" || first.rows != kScreen)
        throw std::runtime_error("the first screen does not start at id 1");
    f["screen_ms"] = first.ms;
    const Timed count = timedQuery(db, "SELECT COUNT(*) FROM " + t);
    f["count_ms"] = count.ms;
    f["count"] = std::stod(count.first);

    // One screen at each random record, read by its key as a client that knows the keys would.
    std::vector<double> jumps;
    // A record near the end gives a shorter screen: in a table of 3000000 rows, record 2999990
    // leaves 11 rows to fetch. That is accepted, so the row count is not checked here.
    for (long rec : randomRecords(rows))
        jumps.push_back(timedQuery(db, select + " WHERE `id` >= " + std::to_string(rec) + " ORDER BY `id`" + screen).ms);
    // With 15 times the median is the eighth in sorted order, so a few slow jumps do not move it
    // much.
    f["jump_ms"] = bench::median(jumps);

    // `id` as the second key settles ties, so the first row is definite and its id can be compared
    // with the one the layer shows after the same sort.
    const Timed byName = timedQuery(db, select + " ORDER BY `name`, `id`" + screen);
    f["sort_indexed_ms"] = byName.ms;
    f["sort_indexed_first"] = std::stod(byName.first);
    // The tie-break matters most here: an ascending sort in MariaDB puts NULLs first, so the rows
    // with a NULL note tie for the top and the lowest id among them wins.
    const Timed byNote = timedQuery(db, select + " ORDER BY `note`, `id`" + screen);
    f["sort_unindexed_ms"] = byNote.ms;
    f["sort_unindexed_first"] = std::stod(byNote.first);

    const Timed found = timedQuery(db, select + " WHERE " + findWhere() + " ORDER BY `id`" + screen);
    f["find_first_ms"] = found.ms;
    // Zero stands for no match, which cannot be mistaken for a record because the ids start at 1.
    f["find_first"] = found.first.empty() ? 0 : std::stod(found.first);
    const Timed matches = timedQuery(db, "SELECT COUNT(*) FROM " + t + " WHERE " + findWhere());
    f["find_count_ms"] = matches.ms;
    f["find_count"] = std::stod(matches.first);
    printFigures(f);
    return 0;
}

// ---- child: the real path ---------------------------------------------------------

// Lets the Query take in what its walk found, as the window's event loop does.
double waitCounted(dac::Query &q, double since)
{
    // Events have to be processed for the count to arrive, so a QCoreApplication must exist. The
    // loop ends only when the count is known, so it must not be entered after StopCounting unless
    // a new walk has begun. The short sleep keeps the loop from using a whole core beside the
    // server, at the price of noticing the end a few milliseconds late.
    while (!q.CountKnown()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return bench::nowMs() - since;
}

// The result is in kB and can be negative, when the process has given memory back since the base
// was taken.
long residentGrowthKb(long baseKb) { return bench::statusKb("VmRSS") - baseKb; }

// Follows one Query through open, count, jumps, sorts and Find. The order is part of the
// measurement: each stage's memory includes what earlier steps left behind, and the jumps are
// timed after the count has finished.
int runLayer(long rows)
{
    const bench::ServerSettings s = bench::importSettings();
    int argc = 1;
    char name[] = "bench_anysize";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    dac::Connection conn;
    connectLayer(conn, s);
    bench::RawSession check(s, kDb); // the server's own answers, read outside the timed spans
    const std::string t = "`" + tableOf(rows) + "`";
    Figures f;

    dac::Query q(&conn);
    // The base is read after both sessions and the Query exist, so the growth leaves out Qt, the
    // client library and the connections. The peak is reset right after it, or VmHWM would still
    // hold any higher point reached during start-up.
    const long baseKb = bench::statusKb("VmRSS");
    bench::resetPeak();
    // Records memory under names built from the key, such as rss_open_kb and held_open_b.
    // measureSize builds the same names from its own list of stages, so a key changed here must
    // change there too.
    auto stage = [&](const char *key) {
        f[std::string("rss_") + key + "_kb"] = double(residentGrowthKb(baseKb));
        f[std::string("held_") + key + "_b"] = double(q.WindowHeldBytes());
    };

    // (a) first rows; the calls that waited for the server, to tell where the time went
    std::vector<std::pair<double, double>> calls;
    // A call that starts adds a pair with its start, and the end is filled in when the hook hears
    // that the wait is over. A wait from 100 to 112 ms becomes {100, 112} and adds 12 ms to
    // inCalls; what remains of open_ms was spent outside the server calls.
    dac::Connection::BusyHook = [&calls](bool busy) {
        if (busy)
            calls.push_back({bench::nowMs(), 0});
        else if (!calls.empty())
            calls.back().second = bench::nowMs();
    };
    double t0 = bench::nowMs();
    q.OpenTable(QString::fromStdString(tableOf(rows)));
    f["open_ms"] = bench::nowMs() - t0;
    // The hook is static and refers to the local `calls`, so it is removed as soon as the open is
    // done. Otherwise later steps would add to the list, and it would hold a dangling reference
    // once this function returns.
    dac::Connection::BusyHook = nullptr;
    f["open_calls"] = double(calls.size());
    double inCalls = 0, longest = 0;
    for (const auto &[b, e] : calls) {
        inCalls += e - b;
        longest = std::max(longest, e - b);
    }
    f["open_calls_ms"] = inCalls;
    f["open_longest_call_ms"] = longest;
    // Without this check a table opened in some other way would yield figures that say nothing
    // about the windowed path.
    if (!q.Windowed())
        throw std::runtime_error("the table did not open as a window");
    if (q.FieldCount() != 6 || q.Fields(0)->AsString() != QLatin1String("1"))
        throw std::runtime_error("the first record is not id 1");
    // Read before the count is complete, so this is still the estimate. The same call after
    // waitCounted gives the exact number.
    f["estimate"] = q.RecordCount();
    stage("open");

    // (c) the exact count
    f["count_ms"] = waitCounted(q, t0);
    // count_ms was measured from the t0 taken before OpenTable, so it includes the opening; the
    // parent's table labels it that way.
    f["count"] = q.RecordCount();
    stage("count");

    const int nameField = q.FieldByName(QStringLiteral("name"))->Index();
    const int noteField = q.FieldByName(QStringLiteral("note"))->Index();
    // Each record's values against the server's row of the same key: the key order makes record n id n.
    auto expectRecord = [&](long recNo) {
        // Position and key are checked together: a right record under a wrong number fails as
        // surely as a wrong record does.
        if (q.RecNo() != recNo || q.Fields(0)->AsString() != QString::number(recNo))
            throw std::runtime_error("record " + std::to_string(recNo) + " shows id "
                                     + q.Fields(0)->AsString().toStdString() + " at " + std::to_string(q.RecNo()));
        // CONCAT_WS leaves out a NULL argument together with its separator, which would shift the
        // values after it. IFNULL keeps the places of note, born and amount, so a NULL note reads
        // name|<null>|born and so on.
        const std::string server = check.firstValue("SELECT CONCAT_WS('|', `name`, IFNULL(`note`, '<null>'), "
                                                    "IFNULL(`born`, '<null>'), IFNULL(`amount`, '<null>'), `updated`)"
                                                    " FROM " + t + " WHERE `id` = " + std::to_string(recNo));
        // Built in the same column order and with the same <null> mark as the server's text,
        // because the two are compared as whole strings. The numbers 3, 4 and 5 are the places of
        // born, amount and updated in the table itself.
        const QString shown = q.Fields(nameField)->AsString() + '|'
                              + (q.Fields(noteField)->IsNull() ? QStringLiteral("<null>") : q.Fields(noteField)->AsString())
                              + '|' + (q.Fields(3)->IsNull() ? QStringLiteral("<null>") : q.Fields(3)->AsString()) + '|'
                              + (q.Fields(4)->IsNull() ? QStringLiteral("<null>") : q.Fields(4)->AsString()) + '|'
                              + q.Fields(5)->AsString();
        if (shown.toStdString() != server)
            throw std::runtime_error("record " + std::to_string(recNo) + " shows " + shown.toStdString()
                                     + ", the server holds " + server);
    };

    // (d) jumps, the map known
    t0 = bench::nowMs();
    // For 3000000 rows this goes to record 1500000. The check against the server comes after the
    // time is taken, so its query is not part of the figure.
    q.SetRecNo(int(rows / 2));
    f["jump_middle_ms"] = bench::nowMs() - t0;
    expectRecord(rows / 2);
    t0 = bench::nowMs();
    q.Last();
    f["jump_last_ms"] = bench::nowMs() - t0;
    expectRecord(rows);
    std::vector<double> jumps;
    for (long rec : randomRecords(rows)) {
        t0 = bench::nowMs();
        q.SetRecNo(int(rec));
        jumps.push_back(bench::nowMs() - t0);
        expectRecord(rec);
    }
    f["jump_random_ms"] = bench::median(jumps);
    f["jump_random_max_ms"] = *std::max_element(jumps.begin(), jumps.end());
    t0 = bench::nowMs();
    q.First();
    f["jump_first_ms"] = bench::nowMs() - t0;
    expectRecord(1);
    stage("jumps");

    // (e) sorts by the server. The walk of the step before is stopped first, so
    // that each step's time is its own and not shared with that walk's scan.
    q.StopCounting();
    t0 = bench::nowMs();
    q.SortByField(nameField);
    f["sort_indexed_ms"] = bench::nowMs() - t0;
    // While a sort is on, record n is no longer id n, so expectRecord cannot be used. The first id
    // is kept instead, and the parent compares it with the client's ORDER BY.
    f["sort_indexed_first"] = q.Fields(0)->AsString().toDouble();
    stage("sort_indexed");
    q.StopCounting();
    t0 = bench::nowMs();
    q.SortByField(noteField);
    f["sort_unindexed_ms"] = bench::nowMs() - t0;
    f["sort_unindexed_first"] = q.Fields(0)->AsString().toDouble();
    stage("sort_unindexed");
    q.StopCounting();
    t0 = bench::nowMs();
    q.SetIndexFieldNames(QString());
    f["unsort_ms"] = bench::nowMs() - t0;
    // Back in key order record 1 is id 1 again, which shows that the sort was really undone.
    expectRecord(1);

    // (f) Find: the first page, then the count of matches from its walk
    q.StopCounting();
    t0 = bench::nowMs();
    // The search word contains a letter outside ASCII, so it must be decoded as UTF-8. Decoded as
    // Latin-1, its ö would become two characters and the layer would search for something else
    // than findWhere does.
    q.SetFilter(QString::fromUtf8(kFind));
    f["find_first_ms"] = bench::nowMs() - t0;
    f["find_first"] = q.Fields(0)->AsString().toDouble();
    stage("find_first");
    // Counted from the SetFilter call, so this time includes the first page, whereas the client's
    // figure is its COUNT(*) statement alone.
    f["find_count_ms"] = waitCounted(q, t0);
    f["find_count"] = q.RecordCount();
    stage("find");

    // VmHWM also catches memory that was taken and released between two stages, which the rss
    // figures cannot show.
    f["peak_kb"] = double(bench::statusKb("VmHWM") - baseKb);
    printFigures(f);
    return 0;
}

// ---- parent ------------------------------------------------------------------

std::string sourceScript() { return std::string(DORVANE_SOURCE_DIR) + "/scripts/dbserver"; }

// The kept server in `dir`, started when it is not running (and then stopped at the end).
class KeptServer
{
public:
    // A missing data folder is reported at once with the command that makes the tables. Otherwise
    // the script's status call decides: exit code 0 means the server is running and is used as it
    // is, and anything else leads to a start.
    explicit KeptServer(const std::string &dir) : m_dir(dir)
    {
        struct stat st{};
        if (stat((dir + "/data").c_str(), &st) != 0)
            throw std::runtime_error(dir + " holds no server; make the tables first: scripts/bench-anysize-data --data "
                                     + dir);
        const std::string script = sourceScript();
        const char *status[] = {script.c_str(), "status", dir.c_str(), nullptr};
        if (bench::detail::spawnWait(status, true) != 0) {
            std::fprintf(stderr, "starting the server in %s ...\n", dir.c_str());
            const char *start[] = {script.c_str(), "start", dir.c_str(), nullptr};
            if (bench::detail::spawnWait(start, true) != 0)
                throw std::runtime_error("scripts/dbserver start " + dir + " failed");
            m_started = true;
        }
        m_settings = bench::readClientCnf(dir + "/client.cnf");
    }
    // Stops the server only if this object started it, so one that was already running stays up.
    // The folder is kept, since making the tables again takes long.
    ~KeptServer()
    {
        if (!m_started)
            return;
        const std::string script = sourceScript();
        const char *stop[] = {script.c_str(), "stop", m_dir.c_str(), nullptr};
        bench::detail::spawnWait(stop, true);
    }
    // A copy would carry m_started along, and the first of the two to be destroyed would stop the
    // server under the other.
    KeptServer(const KeptServer &) = delete;
    KeptServer &operator=(const KeptServer &) = delete;

    const bench::ServerSettings &settings() const { return m_settings; }
    std::string clientCnf() const { return m_dir + "/client.cnf"; }

private:
    std::string m_dir;
    bool m_started = false;
    bench::ServerSettings m_settings;
};

// Wall time of the mariadb command-line client running `sql` (its start, the
// session's set-up with TLS, the statement, printing to /dev/null).
double cliMs(const std::string &cnf, const std::string &sql)
{
    const std::string defaults = "--defaults-file=" + cnf;
    // The clock starts before fork, so the figure includes creating the process and loading the
    // client. The SELECT 1 timing shows how much of the other figures that is.
    const double t0 = bench::nowMs();
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int fd = open("/dev/null", O_WRONLY);
        if (fd >= 0)
            dup2(fd, 1);
        // The client accepts --defaults-file only as its first option. The list ends in a typed
        // null pointer because execlp takes variable arguments, where a plain nullptr or 0 need
        // not be passed as a char pointer.
        execlp("mariadb", "mariadb", defaults.c_str(), "--batch", kDb, "-e", sql.c_str(), (char *)nullptr);
        // _exit skips the parent's exit handlers and its copied stdio buffers, which exit would
        // write out a second time. The code 127 makes the parent report the command as failed.
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("mariadb -e \"" + sql.substr(0, 80) + "\" failed");
    return bench::nowMs() - t0;
}

// What making one table cost and how large it became, in seconds and MiB. The order of the members
// matters, because madeTables fills them by position.
struct Made
{
    double insertS = 0, indexS = 0, analyzeS = 0;
    double dataMiB = 0, indexMiB = 0;
};

// Maps each row count to its record. The map is empty when the `made` table does not exist yet, so
// every size is then reported as skipped instead of ending in an SQL error.
std::map<long, Made> madeTables(const bench::ServerSettings &s)
{
    bench::RawSession db(s);
    std::map<long, Made> made;
    if (db.firstValue("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = 'anysize'"
                      " AND TABLE_NAME = 'made'") != "1")
        return made;
    const std::string sql = "SELECT row_count, insert_seconds, index_seconds, analyze_seconds,"
                            " data_bytes / 1048576, index_bytes / 1048576 FROM anysize.made";
    if (mysql_real_query(db.handle(), sql.data(), (unsigned long)sql.size()) != 0)
        throw std::runtime_error(mysql_error(db.handle()));
    MYSQL_RES *res = mysql_store_result(db.handle());
    while (MYSQL_ROW r = res ? mysql_fetch_row(res) : nullptr) {
        auto num = [&](int i) { return r[i] ? std::stod(r[i]) : 0.0; };
        // The numbers follow the order of the SELECT list, where column 0 is the key. A NULL in
        // the other columns becomes 0, and of two records with the same row count the later one
        // read stays.
        made[std::stol(r[0])] = {num(1), num(2), num(3), num(4), num(5)};
    }
    if (res)
        mysql_free_result(res);
    return made;
}

// Takes kB as /proc/self/status gives them, so 65536 becomes 64. bench::toMiB starts from bytes
// and serves the held figures.
double mib(double kb) { return kb / 1024.0; }

void measureSize(const KeptServer &server, long rows, const Made &made, int runs, double poolMiB)
{
    const std::string t = tableOf(rows);
    // Read before the warm-up and the runs, so it shows what else the machine was doing. The value
    // taken afterwards includes the benchmark's own work.
    const double loadBefore = loadAverage();
    std::fprintf(stderr, "%s: %ld rows, load %.2f\n", kProgram, rows, loadBefore);

    // A table that fits the buffer pool is read into it first, so that no case pays
    // for the disk alone; a larger one cannot be held, and each case reads what it needs.
    const bool fits = made.dataMiB + made.indexMiB < 0.75 * poolMiB;
    // With the pool of 2048 MiB that runParent asks for, data and index together must stay below
    // 1536 MiB to count as fitting.
    if (fits) {
        std::fprintf(stderr, "reading %s into the buffer pool ...\n", t.c_str());
        bench::RawSession db(server.settings(), kDb);
        // The index is forced because the optimizer would otherwise be free to count over the
        // smaller one both times. The primary key holds the rows themselves, so the two scans
        // together load the table and its name index.
        db.exec("SELECT COUNT(*) FROM `" + t + "` FORCE INDEX (PRIMARY)");
        db.exec("SELECT COUNT(*) FROM `" + t + "` FORCE INDEX (`by_name`)");
    }

    std::vector<Figures> layer, client;
    std::vector<double> cliScreen, cliCount, cliNothing;
    for (int run = 0; run < runs; ++run) {
        // Rounds interleave the cases, and take turns at going first, so that drift
        // (the buffer pool filling, other load) spreads over both.
        auto runClientCases = [&] {
            std::fprintf(stderr, "run %d/%d: client\n", run + 1, runs);
            // A text such as client:3000000 is taken apart again by runCase in the child. A child
            // that fails throws here and ends the whole benchmark, not just this round.
            client.push_back(parseFigures(bench::runCaseChild(kProgram, "client:" + std::to_string(rows))));
            std::fprintf(stderr, "run %d/%d: mariadb command-line client\n", run + 1, runs);
            cliNothing.push_back(cliMs(server.clientCnf(), "SELECT 1"));
            cliScreen.push_back(cliMs(server.clientCnf(), std::string("SELECT ") + kColumns + " FROM `" + t
                                                              + "` ORDER BY `id` LIMIT " + std::to_string(kScreen)));
            cliCount.push_back(cliMs(server.clientCnf(), "SELECT COUNT(*) FROM `" + t + "`"));
        };
        auto runLayerCase = [&] {
            std::fprintf(stderr, "run %d/%d: layer\n", run + 1, runs);
            layer.push_back(parseFigures(bench::runCaseChild(kProgram, "layer:" + std::to_string(rows))));
        };
        // Rounds 1 and 3 begin with the client and round 2 with the layer, so an even number of
        // runs balances the two exactly.
        if (run % 2 == 0) {
            runClientCases();
            runLayerCase();
        } else {
            runLayerCase();
            runClientCases();
        }
    }
    const double loadAfter = loadAverage();

    // What the window shows must be what the server holds.
    for (size_t i = 0; i < layer.size(); ++i) {
        // Each round adds one entry to both lists whichever case went first, so the same index
        // means the same round.
        const Figures &l = layer[i], &c = client[i];
        for (const char *k : {"count", "sort_indexed_first", "sort_unindexed_first", "find_first", "find_count"})
            if (l.at(k) != c.at(k))
                throw std::runtime_error(t + ": " + k + " is " + std::to_string(l.at(k)) + " through the window, "
                                         + std::to_string(c.at(k)) + " by the client");
        // Both sides could agree on a wrong table, so the count is also held against the size that
        // was asked for.
        if (l.at("count") != double(rows))
            throw std::runtime_error(t + " holds " + std::to_string(l.at("count")) + " rows");
    }

    // at() throws for a name the child did not print, so a misspelt key ends the report instead of
    // entering as zero.
    auto med = [](const std::vector<Figures> &v, const char *k) {
        std::vector<double> x;
        for (const Figures &f : v)
            x.push_back(f.at(k));
        return bench::median(x);
    };
    // Lists the single runs behind a median, for example 12.3/11.9/12.0. The scale converts the
    // unit, such as 1/1024 to show kB as MiB.
    auto runsOf = [](const std::vector<Figures> &v, const char *k, double scale) {
        std::string out;
        for (const Figures &f : v) {
            char part[32];
            std::snprintf(part, sizeof part, "%s%.1f", out.empty() ? "" : "/", f.at(k) * scale);
            out += part;
        }
        return out;
    };

    std::printf("\nbench_anysize: %s.%s, %ld rows (id INT key; name VARCHAR(80) in many scripts, indexed;"
                " note VARCHAR(60), unindexed, NULL in 1/17; born DATE; amount DECIMAL(12,2); updated DATETIME)\n",
                kDb, t.c_str(), rows);
    std::printf("  made once: insert %.0f s, name index %.0f s, analyze %.1f s; %.0f MiB data + %.0f MiB index\n",
                made.insertS, made.indexS, made.analyzeS, made.dataMiB, made.indexMiB);
    std::printf("  load average (1 min): %.2f before, %.2f after%s; %d runs, each case in a fresh process, median"
                " shown (runs after it)\n",
                loadBefore, loadAfter, loadBefore > 0.5 ? "  -- NOT a quiet machine" : "", runs);
    std::printf("  %s\n", fits ? "the table and its index fit the buffer pool: read into it before the runs"
                                 : "the table does not fit the buffer pool: the cases read from disk what it lacks");
    std::printf("  window: estimate at open %.0f, so %d rows a page\n", med(layer, "estimate"),
                dac::TableWindow::strideFor(std::int64_t(med(layer, "estimate"))));
    std::printf("  baseline: the client library on a dac::Connection's own session (same TLS, utf8mb4),"
                " mysql_store_result; statement + fetch timed\n\n");

    std::printf("  %-52s %11s %11s %8s %8s   %s\n", "case", "layer ms", "client ms", "ratio", "target", "layer runs");
    // Prints one line and returns its ratio, which the script lines at the end use again. It
    // divides the two medians, so 30 ms against 20 ms gives 1.50; it is not the median of the
    // rounds' own ratios. A target of 0 leaves that column blank.
    auto row = [&](const char *label, const char *lk, const char *ck, double target) {
        const double lv = med(layer, lk), cv = med(client, ck);
        char tgt[16] = "";
        if (target > 0)
            std::snprintf(tgt, sizeof tgt, "%.2f", target);
        std::printf("  %-52s %11.1f %11.1f %8.2f %8s   %s\n", label, lv, cv, lv / cv, tgt, runsOf(layer, lk, 1.0).c_str());
        return lv / cv;
    };
    const double firstRatio = row("first rows: OpenTable / LIMIT 40 by id", "open_ms", "screen_ms", kFirstRowsTarget);
    std::printf("  %-52s %11.1f   (%.0f calls that waited for the server, %.1f ms in them, the longest %.1f ms)\n",
                "  of OpenTable: outside the server calls", med(layer, "open_ms") - med(layer, "open_calls_ms"),
                med(layer, "open_calls"), med(layer, "open_calls_ms"), med(layer, "open_longest_call_ms"));
    const double countRatio = row("exact count: OpenTable..CountKnown / COUNT(*)", "count_ms", "count_ms", 0);
    // The jumps to the middle, to the end, to random records and back to the first share one
    // baseline: the client's median for a screen read by its key.
    row("jump to the middle (SetRecNo) / LIMIT 40 at a key", "jump_middle_ms", "jump_ms", 0);
    row("jump to the end (Last) / LIMIT 40 at a key", "jump_last_ms", "jump_ms", 0);
    const double jumpRatio = row("jumps to 15 random records, median / same", "jump_random_ms", "jump_ms", 0);
    row("  slowest of them", "jump_random_max_ms", "jump_ms", 0);
    row("back to the first (First) / LIMIT 40 at a key", "jump_first_ms", "jump_ms", 0);
    const double sortIdxRatio = row("sort by name (indexed) / ORDER BY name,id LIMIT 40", "sort_indexed_ms",
                                    "sort_indexed_ms", 0);
    const double sortUnRatio = row("sort by note (unindexed) / ORDER BY note,id LIMIT 40", "sort_unindexed_ms",
                                   "sort_unindexed_ms", 0);
    row("back to key order / LIMIT 40 by id", "unsort_ms", "screen_ms", 0);
    const double findFirstRatio = row("Find, first page / WHERE .. LIMIT 40", "find_first_ms", "find_first_ms", 0);
    const double findCountRatio = row("Find, count of matches / COUNT(*) WHERE ..", "find_count_ms", "find_count_ms", 0);
    std::printf("  (matches: %.0f; Find searches `%s` with LIKE in every column, others CAST AS CHAR, as the window does)\n",
                med(layer, "find_count"), kFind);

    std::printf("\n  mariadb command-line client (process start + TLS session + statement), medians:\n");
    std::printf("    SELECT 1: %.1f ms   LIMIT 40 by id: %.1f ms   COUNT(*): %.1f ms\n", bench::median(cliNothing),
                bench::median(cliScreen), bench::median(cliCount));
    std::printf("    OpenTable over its LIMIT 40: %.2f (target %.2f); OpenTable..CountKnown over its COUNT(*): %.2f\n",
                med(layer, "open_ms") / bench::median(cliScreen), kFirstRowsTarget,
                med(layer, "count_ms") / bench::median(cliCount));

    std::printf("\n  resident growth over the layer child's size before OpenTable (MiB), and WindowHeldBytes (MiB):\n");
    // The first of each pair has to be a key that runLayer passes to stage, because med throws on
    // an unknown name. The second is the label that is printed.
    const char *stages[][2] = {{"open", "after OpenTable"},       {"count", "count known"},
                               {"jumps", "after the jumps"},      {"sort_indexed", "after the indexed sort"},
                               {"sort_unindexed", "after the unindexed sort"}, {"find_first", "Find, first page"},
                               {"find", "Find, count known"}};
    // Starting from 0 means that a process which shrank at every stage reports no growth instead
    // of a negative one.
    double worst = 0;
    for (const auto &st : stages) {
        const std::string rk = std::string("rss_") + st[0] + "_kb", hk = std::string("held_") + st[0] + "_b";
        const double rss = mib(med(layer, rk.c_str()));
        worst = std::max(worst, rss);
        std::printf("    %-28s resident %+8.1f   held %7.2f   (runs: %s)\n", st[1], rss,
                    bench::toMiB(med(layer, hk.c_str())), runsOf(layer, rk.c_str(), 1.0 / 1024).c_str());
    }
    const double peak = mib(med(layer, "peak_kb"));
    std::printf("    %-28s resident %+8.1f   (VmHWM at the end over the size before OpenTable)\n", "peak", peak);

    // The row count ends every name, so lines for different sizes stay apart, as in
    // jump_median_3000000.
    const std::string n = std::to_string(rows);
    bench::printRatio(kProgram, ("first_rows_over_library_limit40_" + n).c_str(), firstRatio, kFirstRowsTarget);
    bench::printRatio(kProgram, ("first_rows_over_cli_limit40_" + n).c_str(),
                      med(layer, "open_ms") / bench::median(cliScreen), kFirstRowsTarget);
    bench::printRatio(kProgram, ("count_over_cli_count_" + n).c_str(),
                      med(layer, "count_ms") / bench::median(cliCount), 0);
    bench::printRatio(kProgram, ("count_over_client_count_" + n).c_str(), countRatio, 0);
    bench::printRatio(kProgram, ("jump_median_over_client_screen_" + n).c_str(), jumpRatio, 0);
    bench::printRatio(kProgram, ("sort_indexed_over_client_" + n).c_str(), sortIdxRatio, 0);
    bench::printRatio(kProgram, ("sort_unindexed_over_client_" + n).c_str(), sortUnRatio, 0);
    bench::printRatio(kProgram, ("find_first_over_client_" + n).c_str(), findFirstRatio, 0);
    bench::printRatio(kProgram, ("find_count_over_client_" + n).c_str(), findCountRatio, 0);
    bench::printFigure(kProgram, ("jump_median_" + n).c_str(), med(layer, "jump_random_ms"), "ms", kJumpTargetMs);
    bench::printFigure(kProgram, ("resident_growth_max_" + n).c_str(), worst, "MiB", kResidentTargetMiB);
    bench::printFigure(kProgram, ("resident_peak_" + n).c_str(), peak, "MiB", kResidentTargetMiB);
}

struct Options
{
    // Left empty when --rows is not given, which runParent takes as a request for the sizes in
    // kSizes.
    std::vector<long> rows;
    std::string data = kDefaultData;
    int runs = 3;
};

// Every option takes a value, so a last argument standing alone is a usage error whatever it is. A
// repeated --rows adds to the list, while a repeated --data or --runs replaces the earlier value.
Options parseOptions(int argc, char **argv)
{
    Options o;
    auto usage = [] {
        return std::runtime_error("usage: bench_anysize [--rows N[,N...]] [--data DIR] [--runs R]");
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc)
            throw usage();
        const std::string v = argv[++i];
        if (a == "--rows") {
            std::istringstream in(v);
            std::string part;
            while (std::getline(in, part, ',')) {
                char *end = nullptr;
                const long n = std::strtol(part.c_str(), &end, 10);
                // The upper limit keeps record numbers within an int, which runLayer's SetRecNo
                // calls cast to. An empty part, as in "3000000,,30000000", parses as 0 and is
                // refused by the lower limit.
                if (!end || *end || n < 1 || n > 2000000000)
                    throw std::runtime_error("bad --rows value: " + part);
                o.rows.push_back(n);
            }
        } else if (a == "--data") {
            o.data = v;
        } else if (a == "--runs") {
            // atoi gives 0 for text that does not start with a number, and the range check then
            // refuses it.
            o.runs = std::atoi(v.c_str());
            if (o.runs < 1 || o.runs > 50)
                throw std::runtime_error("bad --runs value: " + v);
        } else {
            throw usage();
        }
    }
    return o;
}

int runParent(const Options &o)
{
    KeptServer server(o.data);
    const bench::ServerSettings &s = server.settings();
    // Must come before the first child is started, since children inherit the environment as it is
    // at that moment.
    bench::exportSettings(s);
    const std::map<long, Made> made = madeTables(s);
    std::vector<long> sizes = o.rows;
    if (sizes.empty())
        sizes.assign(std::begin(kSizes), std::end(kSizes));
    double poolMiB = 0;
    {
        // The same buffer pool at every size: a 3 million row table fits, the larger ones do not.
        bench::RawSession db(s);
        db.exec("SET GLOBAL innodb_buffer_pool_size = 2147483648");
        // Read back rather than assumed, because the server may round the size it was asked for;
        // measureSize decides from this value whether a table fits.
        poolMiB = std::stod(db.firstValue("SELECT @@innodb_buffer_pool_size / 1048576"));
        std::printf("bench_anysize: server in %s, MariaDB %s, InnoDB buffer pool %s MiB\n", o.data.c_str(),
                    db.firstValue("SELECT VERSION()").c_str(),
                    db.firstValue("SELECT @@innodb_buffer_pool_size DIV 1048576").c_str());
        std::fflush(stdout);
    }
    int measured = 0;
    for (long rows : sizes) {
        const auto it = made.find(rows);
        if (it == made.end()) {
            std::printf("\nbench_anysize: %s.%s is not made (yet): skipped; make it with scripts/bench-anysize-data"
                        " --data %s %ld\n", kDb, tableOf(rows).c_str(), o.data.c_str(), rows);
            continue;
        }
        measureSize(server, rows, it->second, o.runs, poolMiB);
        ++measured;
    }
    // Skipped sizes are no failure as long as one was measured; if none was, the status is 1 so
    // that a script notices.
    return measured > 0 ? 0 : 1;
}

// Splits the case at its colon: client:30000000 gives the name client and 30000000 rows. The names
// must match those measureSize puts together.
int runCase(const std::string &mode)
{
    const auto colon = mode.find(':');
    if (colon == std::string::npos)
        throw std::runtime_error("unknown case " + mode);
    const long rows = std::stol(mode.substr(colon + 1));
    const std::string what = mode.substr(0, colon);
    if (what == "client")
        return runClient(rows);
    if (what == "layer")
        return runLayer(rows);
    throw std::runtime_error("unknown case " + mode);
}

} // namespace

int main(int argc, char **argv)
{
    try {
        // Tested before the options are parsed, because parseOptions does not know --case and
        // would answer with the usage text.
        if (argc == 3 && std::string(argv[1]) == "--case")
            return runCase(argv[2]);
        return runParent(parseOptions(argc, argv));
    } catch (const std::exception &e) {
        // Catching here also makes sure the stack is unwound, so KeptServer's destructor can stop
        // a server it started; an uncaught exception may end the process without that. In a child,
        // the status 1 tells the parent that the case failed.
        std::fprintf(stderr, "bench_anysize: %s\n", e.what());
        return 1;
    }
}
