#pragma once

// Shared by the benchmark programs: a private MariaDB server in a temporary
// folder, the benchmark table, and small measuring helpers.

#include <mysql.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef DORVANE_SOURCE_DIR
#error "DORVANE_SOURCE_DIR must name the source tree (for scripts/dbserver)"
#endif

namespace bench {

struct ServerSettings
{
    std::string host = "127.0.0.1";
    int port = 0;
    std::string user;
    std::string password;
};

// ---- time and memory ---------------------------------------------------------

inline double nowMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// A "Vm...:" line of /proc/self/status in kB, or -1.
inline long statusKb(const char *key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':')
            return std::strtol(line.c_str() + n + 1, nullptr, 10);
    return -1;
}

// Starts VmHWM again from the resident size now, so that a peak measures one step.
inline void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

inline double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// The median of one figure over a case's runs; `results` maps each case to its runs.
template <typename Results, typename Get>
double medianOf(Results &results, const char *mode, Get get)
{
    std::vector<double> v;
    for (const auto &o : results[mode])
        v.push_back(get(o));
    return median(v);
}

inline double toMiB(double bytes) { return bytes / (1024.0 * 1024.0); }

// One ratio per line, for scripts: "ratio <benchmark> <name> <value>", then
// "target <limit>" when the ratio has an upper limit to stay under.
inline void printRatio(const char *benchmark, const char *name, double value, double target)
{
    std::printf("ratio %s %s %.3f", benchmark, name, value);
    if (target > 0)
        std::printf(" target %.2f", target);
    std::printf("\n");
    std::fflush(stdout);
}

// A figure with an absolute limit, likewise: "figure <benchmark> <name> <value> <unit>",
// then "target <limit>" when it has one.
inline void printFigure(const char *benchmark, const char *name, double value, const char *unit, double target)
{
    std::printf("figure %s %s %.3f %s", benchmark, name, value, unit);
    if (target > 0)
        std::printf(" target %.2f", target);
    std::printf("\n");
    std::fflush(stdout);
}

// "--mb N" (default given, 1 to `most`); any other argument is an error.
inline long parseMb(int argc, char **argv, long fallback, long most, const char *program)
{
    long mb = fallback;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        char *end = nullptr;
        if (a == "--mb" && i + 1 < argc
            && (mb = std::strtol(argv[++i], &end, 10), end && !*end && mb >= 1 && mb <= most))
            continue;
        throw std::runtime_error(std::string("usage: ") + program + " [--mb N]   (1 to " + std::to_string(most) + ")");
    }
    return mb;
}

// "--rows N" (default given); any other argument is an error.
inline long parseRows(int argc, char **argv, long fallback)
{
    long rows = fallback;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rows" && i + 1 < argc) {
            char *end = nullptr;
            rows = std::strtol(argv[++i], &end, 10);
            if (!end || *end || rows < 1 || rows > 100000000)
                throw std::runtime_error("bad --rows value: " + std::string(argv[i]));
        } else {
            throw std::runtime_error("usage: " + std::string(argv[0]) + " [--rows N]");
        }
    }
    return rows;
}

// ---- settings handed to measuring child processes ---------------------------

// Through the environment, so the password does not show in the process list.
inline void exportSettings(const ServerSettings &s)
{
    setenv("DORVANE_BENCH_HOST", s.host.c_str(), 1);
    setenv("DORVANE_BENCH_PORT", std::to_string(s.port).c_str(), 1);
    setenv("DORVANE_BENCH_USER", s.user.c_str(), 1);
    setenv("DORVANE_BENCH_PASSWORD", s.password.c_str(), 1);
}

inline ServerSettings importSettings()
{
    auto get = [](const char *name) {
        const char *v = std::getenv(name);
        if (!v)
            throw std::runtime_error(std::string(name) + " is not set");
        return std::string(v);
    };
    ServerSettings s;
    s.host = get("DORVANE_BENCH_HOST");
    s.port = std::stoi(get("DORVANE_BENCH_PORT"));
    s.user = get("DORVANE_BENCH_USER");
    s.password = get("DORVANE_BENCH_PASSWORD");
    return s;
}

// ---- measuring children ------------------------------------------------------

// Runs this program again as `name --case mode` and returns what the child printed
// after "RESULT " on its standard output; its standard error passes through.
// A fresh process per case keeps each case's peak resident memory its own.
inline std::string runCaseChild(const char *name, const std::string &mode)
{
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        const char *argv[] = {name, "--case", mode.c_str(), nullptr};
        execv("/proc/self/exe", const_cast<char *const *>(argv));
        _exit(127);
    }
    close(fds[1]);
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n > 0)
            text.append(buf, size_t(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("case " + mode + " failed");
    const auto at = text.find("RESULT ");
    if (at == std::string::npos)
        throw std::runtime_error("case " + mode + " printed no result");
    return text.substr(at + 7);
}

// Runs every case `runs` times, each in a fresh child, and reads what each printed
// with `parse(mode, stream, outcome)` (false for a bad result; it may also check
// what the case did). Gives each case's outcomes.
template <typename Outcome, typename Parse>
std::map<std::string, std::vector<Outcome>> runCases(const char *name, int runs,
                                                      const std::vector<const char *> &cases, Parse parse)
{
    std::map<std::string, std::vector<Outcome>> results;
    for (int run = 0; run < runs; ++run) {
        for (const char *mode : cases) {
            std::fprintf(stderr, "run %d/%d: %s\n", run + 1, runs, mode);
            std::istringstream in(runCaseChild(name, mode));
            Outcome o;
            if (!parse(mode, in, o))
                throw std::runtime_error(std::string("case ") + mode + " printed a bad result");
            results[mode].push_back(o);
        }
    }
    return results;
}

// ---- the private server ------------------------------------------------------

namespace detail {

// Plain buffers, so that the signal handler can stop the server without allocating.
inline char g_script[PATH_MAX];
inline char g_dir[PATH_MAX];
inline volatile std::sig_atomic_t g_armed = 0;

// fork/exec/waitpid only: safe inside a signal handler.
inline int spawnWait(const char *const argv[], bool quietStdout)
{
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (quietStdout) {
            const int fd = open("/dev/null", O_WRONLY);
            if (fd >= 0)
                dup2(fd, 1);
        }
        execv(argv[0], const_cast<char *const *>(argv));
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline void stopAndRemove()
{
    if (!g_armed)
        return;
    g_armed = 0;
    const char *stop[] = {g_script, "stop", g_dir, nullptr};
    spawnWait(stop, true);
    const char *rm[] = {"/bin/rm", "-rf", "--", g_dir, nullptr};
    spawnWait(rm, true);
}

inline void onSignal(int sig)
{
    stopAndRemove();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

inline std::string unquote(std::string v)
{
    // Option-file values may be double-quoted with backslash escapes.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
        std::string plain;
        for (std::size_t i = 1; i + 1 < v.size(); ++i)
            plain += v[i] == '\\' && i + 2 < v.size() ? v[++i] : v[i];
        return plain;
    }
    return v;
}

inline std::string trim(const std::string &s)
{
    const auto b = s.find_first_not_of(" \t\r");
    const auto e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

} // namespace detail

// The login a private server's client.cnf holds.
inline ServerSettings readClientCnf(const std::string &path)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    ServerSettings settings;
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = detail::trim(line.substr(0, eq));
        const std::string value = detail::unquote(detail::trim(line.substr(eq + 1)));
        if (key == "host")
            settings.host = value;
        else if (key == "port")
            settings.port = std::stoi(value);
        else if (key == "user")
            settings.user = value;
        else if (key == "password")
            settings.password = value;
    }
    if (settings.port == 0 || settings.user.empty())
        throw std::runtime_error("incomplete settings in " + path);
    return settings;
}

// Starts scripts/dbserver in a fresh temporary folder; the destructor (or
// SIGINT/SIGTERM/SIGHUP) stops it and removes the folder. One per process.
class BenchServer
{
public:
    BenchServer()
    {
        char dir[] = "/tmp/dorvane-bench-XXXXXX"; // short: the server's socket lives inside
        if (!mkdtemp(dir))
            throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
        std::snprintf(detail::g_script, sizeof detail::g_script, "%s/scripts/dbserver", DORVANE_SOURCE_DIR);
        std::snprintf(detail::g_dir, sizeof detail::g_dir, "%s", dir);
        detail::g_armed = 1;
        for (int sig : {SIGINT, SIGTERM, SIGHUP})
            std::signal(sig, detail::onSignal);

        std::fprintf(stderr, "starting a private MariaDB server in %s ...\n", dir);
        const char *start[] = {detail::g_script, "start", detail::g_dir, "0", nullptr};
        if (detail::spawnWait(start, true) != 0) {
            detail::stopAndRemove();
            throw std::runtime_error("scripts/dbserver start failed");
        }
        try {
            m_settings = readClientCnf(std::string(dir) + "/client.cnf");
        } catch (...) {
            detail::stopAndRemove();
            throw;
        }
    }
    ~BenchServer() { detail::stopAndRemove(); }
    BenchServer(const BenchServer &) = delete;
    BenchServer &operator=(const BenchServer &) = delete;

    const ServerSettings &settings() const { return m_settings; }

private:
    ServerSettings m_settings;
};

// ---- a plain client session for setting up data -------------------------------

class RawSession
{
public:
    explicit RawSession(const ServerSettings &s, const char *database = nullptr)
    {
        m_db = mysql_init(nullptr);
        if (!m_db)
            throw std::runtime_error("mysql_init failed");
        const unsigned int tcp = MYSQL_PROTOCOL_TCP;
        mysql_optionsv(m_db, MYSQL_OPT_PROTOCOL, &tcp);
        mysql_optionsv(m_db, MYSQL_SET_CHARSET_NAME, "utf8mb4");
        if (!mysql_real_connect(m_db, s.host.c_str(), s.user.c_str(), s.password.c_str(), database,
                                unsigned(s.port), nullptr, 0)) {
            const std::string message = mysql_error(m_db);
            mysql_close(m_db);
            throw std::runtime_error("connect: " + message);
        }
    }
    ~RawSession() { mysql_close(m_db); }
    RawSession(const RawSession &) = delete;
    RawSession &operator=(const RawSession &) = delete;

    MYSQL *handle() const { return m_db; }

    // The first value of the statement's first row; empty for NULL or no row.
    std::string firstValue(const std::string &sql)
    {
        if (mysql_real_query(m_db, sql.data(), (unsigned long)sql.size()) != 0)
            throw std::runtime_error(std::string(mysql_error(m_db)) + " in: " + sql.substr(0, 200));
        MYSQL_RES *res = mysql_store_result(m_db);
        MYSQL_ROW row = res ? mysql_fetch_row(res) : nullptr;
        const std::string value = row && row[0] ? std::string(row[0], mysql_fetch_lengths(res)[0]) : std::string();
        if (res)
            mysql_free_result(res);
        return value;
    }

    void exec(const std::string &sql)
    {
        if (mysql_real_query(m_db, sql.data(), (unsigned long)sql.size()) != 0)
            throw std::runtime_error(std::string(mysql_error(m_db)) + " in: " + sql.substr(0, 200));
        if (MYSQL_RES *r = mysql_store_result(m_db))
            mysql_free_result(r);
    }

private:
    MYSQL *m_db = nullptr;
};

// ---- the benchmark table -------------------------------------------------------

inline const char *kDatabase = "bench";
inline const char *kTable = "t";

// bench.t with `rows` rows, made on the server from the SEQUENCE engine.
// Values vary so that sorting has work to do: `a` has about ten rows per value,
// `name` is hex of varying length in mixed case (the column is case-insensitive),
// `at` spreads over 25 years, and every 50th `note` is NULL.
inline void makeTable(const ServerSettings &s, long rows)
{
    RawSession db(s);
    // Room for the whole table in the buffer pool, so the scans read memory, not disk.
    try {
        db.exec("SET GLOBAL innodb_buffer_pool_size = 1073741824");
    } catch (const std::exception &e) {
        std::fprintf(stderr, "note: buffer pool left as is (%s)\n", e.what());
    }
    db.exec("DROP DATABASE IF EXISTS " + std::string(kDatabase));
    db.exec("CREATE DATABASE " + std::string(kDatabase)
            + " CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci");
    db.exec("USE " + std::string(kDatabase));
    db.exec("CREATE TABLE t (id INT PRIMARY KEY, a INT, name VARCHAR(40), at DATETIME, val DOUBLE, note TEXT)"
            " ENGINE=InnoDB");
    const std::string sql =
            "INSERT INTO t (id, a, name, at, val, note) SELECT seq,"
            " CRC32(seq) % " + std::to_string(std::max(1L, rows / 10)) + ","
            " IF(seq % 2 = 0, UPPER(LEFT(CONCAT(MD5(seq), MD5(-seq)), 8 + seq % 32)),"
            "    LEFT(CONCAT(MD5(seq), MD5(-seq)), 8 + seq % 32)),"
            " TIMESTAMP'2000-01-01 00:00:00' + INTERVAL (CRC32(CONCAT('t', seq)) % 788918400) SECOND,"
            " CRC32(CONCAT('v', seq)) / 3e3 - 700000,"
            " IF(seq % 50 = 0, NULL, CONCAT('note ', seq, ' ', LEFT(MD5(seq * 3), 8)))"
            " FROM seq_1_to_" + std::to_string(rows);
    db.exec("START TRANSACTION");
    db.exec(sql);
    db.exec("COMMIT");
}

// An SQL expression naming a person from many scripts (Latin with diacritics,
// Cyrillic, Greek, CJK, emoji), picked by `seq` as the sorts and finds of real
// user data meet them.
inline std::string mixedNameSql(const std::string &seq)
{
    static const char *const kFirst[] = {
            "Ángel", "Zoë", "Åsa", "Øystein", "Ñuño", "Çelik", "Émile", "Łukasz", "Šárka", "Þóra", "İlker",
            "Straße", "anna", "Olaf", "ábaco", "zoe", "Ёлка", "Иван", "жанна", "Юлия", "Ωμέγα", "Αλέξης",
            "ελένη", "東京", "李", "王芳", "김민준", "さくら", "😀Joy", "🎉", "Mañana", "Œdipe", "Ærø", "Dvořák",
            "Gödel", "Ōsaka", "Nguyễn", "Bjørn", "Élodie", "Chloé"};
    static const char *const kLast[] = {
            "Müller", "Márquez", "Øre", "Ström", "Šimek", "García", "Lefèvre", "Çağlar", "Smith", "Ivanov",
            "Петров", "Смирнова", "Παπαδόπουλος", "Νίκου", "田中", "鈴木", "张伟", "박", "🙂", "Ångström",
            "Ó Briain", "dos Santos", "Ngô", "Władysław", "Jørgensen", "Åberg", "Özil", "Dürer", "Żak", "Fañch"};
    auto list = [](const char *const *names, std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i)
            out += std::string(i ? ", '" : "'") + names[i] + "'";
        return out;
    };
    const std::size_t nFirst = std::size(kFirst), nLast = std::size(kLast);
    return "CONCAT(ELT(1 + CRC32(" + seq + ") % " + std::to_string(nFirst) + ", " + list(kFirst, nFirst)
           + "), ' ', ELT(1 + CRC32(-" + seq + ") % " + std::to_string(nLast) + ", " + list(kLast, nLast) + "))";
}

} // namespace bench
