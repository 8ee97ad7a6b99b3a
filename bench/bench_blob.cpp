// Loading a large file into a LONGBLOB and saving it back: the data access
// layer's path (edit, write stream, post, read the record again; open, read
// stream to a QSaveFile) against the client library alone on the same session
// (a prepared UPDATE fed straight from the file as long data; mysql_use_result
// and fwrite).
//
//   bench_blob [--mb N]      (default 200)
//
// Each case runs in a fresh child process (this program again, with a case
// argument) so that its peak resident memory is its own.

#include "BenchConnection.h"
#include "BenchServer.h"

#include "dac/Connection.h"
#include "dac/Query.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QSaveFile>

#include <cstdio>

namespace {

// The program plays two parts. The parent starts a server, makes a one-row table and a file of
// noise, then has each case run in a child, passing server settings and file paths through the
// environment. A child connects, does one load or save under the clock and prints a RESULT line,
// which the parent parses. Before a result counts, the parent compares a hash of the stored value
// or the written file with that of the source. A save reads whatever value the last load left in
// the row, so a load has to come first.
constexpr int kRuns = 3;
constexpr qint64 kChunk = 1 << 20;              // what the window's commands copy at a time
// raw-load reads and sends in pieces of this size, 262,144 bytes, so a different piece size does
// not blur the comparison.
constexpr unsigned long kLongData = 256 * 1024; // what the layer sends at a time
// Indexes here match the labels array in runParent. The row starts as NULL, so the two saves stand
// after the loads that fill it.
const char *const kCases[] = {"layer-load", "raw-load", "layer-save", "raw-save"};
const char *const kDb = "bench_blob";

struct Outcome
{
    double wallMs = 0;
    long baseKb = 0; // resident before the timed part
    long peakKb = 0; // high-water mark when the clock stops
    double growthKb() const { return double(peakKb - baseKb); }
};

// Throws when the variable is unset, so a child started by hand without the parent's environment
// stops at once. A variable set to nothing passes.
std::string env(const char *name)
{
    const char *v = std::getenv(name);
    if (!v)
        throw std::runtime_error(std::string(name) + " is not set");
    return v;
}

void openLayer(dac::Connection &conn)
{
    // The parent exported these settings before it started the child. The database is chosen
    // before Open because the cases name table t without a database prefix.
    const bench::ServerSettings s = bench::importSettings();
    conn.Server = QString::fromStdString(s.host);
    conn.Port = s.port;
    conn.Username = QString::fromStdString(s.user);
    conn.Password = QString::fromStdString(s.password);
    conn.SetDatabase(QString::fromLatin1(kDb));
    conn.Open();
}

void check(MYSQL *db, bool ok)
{
    // Call it straight after the client call it judges, since the next call on the same handle
    // replaces the error text.
    if (!ok)
        throw std::runtime_error(mysql_error(db));
}

void copyAll(QIODevice &from, QIODevice &to)
{
    QByteArray buffer(kChunk, Qt::Uninitialized);
    // A read of zero or less ends the loop, so a read error looks like the end of the data here;
    // the parent's hash comparison is what shows up a short copy. Only n bytes are written, which
    // matters for the last piece: 200,000,000 bytes make 190 full chunks and one of 770,560.
    for (qint64 n; (n = from.read(buffer.data(), kChunk)) > 0;)
        if (to.write(buffer.constData(), n) != n)
            throw std::runtime_error(to.errorString().toStdString());
}

// ---- child --------------------------------------------------------------------

int runCase(const std::string &mode)
{
    const QString source = QString::fromStdString(env("DORVANE_BENCH_FILE"));
    const QString target = QString::fromStdString(env("DORVANE_BENCH_OUT"));
    dac::Connection conn;
    openLayer(conn);
    MYSQL *db = dac::BaselineAccess::handle(conn); // the same session, so both sides have TLS and the character set alike
    // The old value is cleared before the clock starts. Otherwise a load that wrote nothing could
    // pass the parent's hash check on the value left by an earlier run.
    if (mode == "layer-load" || mode == "raw-load")
        check(db, mysql_query(db, "UPDATE t SET v = NULL") == 0);
    // Likewise, a save must not be judged by the file of an earlier run.
    QFile::remove(target);

    Outcome out;
    // Taken after connecting, so the memory the session already holds is not charged to the case.
    out.baseKb = bench::statusKb("VmRSS");
    const double t0 = bench::nowMs();
    if (mode == "layer-load") {
        dac::Query q(&conn);
        q.SetSQL(QStringLiteral("SELECT id, v FROM t"));
        q.Execute();
        q.Edit();
        QFile file(source);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot open the source file");
        {
            auto stream = q.CreateBlobStream(q.FieldByName(QStringLiteral("v")), dac::Query::StreamMode::Write);
            copyAll(file, *stream);
            // Writing has to be over before Post sends the record.
            stream->close();
        }
        q.Post();
        // The second read of the record is inside the timed part and counts towards the peak as
        // well. raw-load has no such step, so the load ratios include its cost.
        q.RefreshRecord();
    } else if (mode == "raw-load") {
        const char *sql = "UPDATE t SET v = ? WHERE id = 1";
        MYSQL_STMT *stmt = mysql_stmt_init(db);
        check(db, stmt && mysql_stmt_prepare(stmt, sql, (unsigned long)std::strlen(sql)) == 0);
        MYSQL_BIND bind;
        // The zeroed bind names only the type and carries no buffer or length, because the value
        // arrives through mysql_stmt_send_long_data. The client library wants the bind done before
        // the first piece is sent, and all pieces sent before execute.
        std::memset(&bind, 0, sizeof bind);
        bind.buffer_type = MYSQL_TYPE_LONG_BLOB;
        check(db, mysql_stmt_bind_param(stmt, &bind) == 0);
        std::FILE *in = std::fopen(source.toLocal8Bit().constData(), "rb");
        if (!in)
            throw std::runtime_error("cannot open the source file");
        std::vector<char> buffer(kLongData);
        // With the default 200,000,000 bytes this makes 763 calls, the last with 246,272 bytes.
        // The server does not answer the single pieces, so an objection of its own, such as a
        // value that is too long, shows only at execute.
        for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0;)
            check(db, mysql_stmt_send_long_data(stmt, 0, buffer.data(), (unsigned long)n) == 0);
        std::fclose(in);
        if (mysql_stmt_execute(stmt) != 0)
            throw std::runtime_error(mysql_stmt_error(stmt));
        mysql_stmt_close(stmt);
    } else if (mode == "layer-save") {
        dac::Query q(&conn);
        q.SetSQL(QStringLiteral("SELECT id, v FROM t"));
        q.Execute();
        QSaveFile file(target);
        if (!file.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot create the target file");
        auto stream = q.CreateBlobStream(q.FieldByName(QStringLiteral("v")), dac::Query::StreamMode::Read);
        copyAll(*stream, file);
        // QSaveFile writes to a temporary file and puts it in place on commit. Without this call
        // the target would not exist and the parent could not hash it.
        if (!file.commit())
            throw std::runtime_error("cannot write the target file");
    } else if (mode == "raw-save") {
        check(db, mysql_query(db, "SELECT id, v FROM t") == 0);
        // The unbuffered form holds one row at a time instead of a whole result, but the session
        // can take no other command until the rows are read to the end.
        MYSQL_RES *res = mysql_use_result(db);
        check(db, res != nullptr);
        MYSQL_ROW row = mysql_fetch_row(res);
        check(db, row != nullptr);
        // The lengths belong to the row just fetched; index 1 is v in the select list. The noise
        // may contain zero bytes, so the value cannot be measured as a C string.
        const unsigned long length = mysql_fetch_lengths(res)[1];
        std::FILE *outFile = std::fopen(target.toLocal8Bit().constData(), "wb");
        // fclose is part of the test because buffered bytes may reach the disk only there, and
        // that can fail. The write also has to come before the next fetch, which invalidates the
        // row.
        if (!outFile || std::fwrite(row[1], 1, length, outFile) != length || std::fclose(outFile) != 0)
            throw std::runtime_error("cannot write the target file");
        while (mysql_fetch_row(res)) {
        }
        mysql_free_result(res);
    } else {
        throw std::runtime_error("unknown case " + mode);
    }
    // The query or statement of the branch is gone by now, so its teardown is in the wall time.
    // The high-water mark does not fall when memory is released, so reading it this late loses
    // nothing.
    out.wallMs = bench::nowMs() - t0;
    out.peakKb = bench::statusKb("VmHWM");
    // The order of the three numbers must match the order in which the parent's callback reads
    // them.
    std::printf("RESULT %.3f %ld %ld\n", out.wallMs, out.baseKb, out.peakKb);
    std::fflush(stdout);
    return 0;
}

// ---- parent -------------------------------------------------------------------

QByteArray fileHash(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The device is hashed as a stream, without holding the whole file. The result is lower-case
    // hex because MySQL's SHA2 returns that form and the two are compared as text.
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        throw std::runtime_error("cannot read " + path.toStdString());
    return hash.result().toHex();
}

int runParent(long mb)
{
    // Declared first so that it outlives every session and child that connects to it.
    bench::BenchServer server;
    const bench::ServerSettings &s = server.settings();
    bench::exportSettings(s);
    {
        bench::RawSession db(s);
        db.exec(std::string("CREATE DATABASE ") + kDb);
        db.exec(std::string("CREATE TABLE ") + kDb + ".t (id INT PRIMARY KEY, v LONGBLOB)");
        // raw-load updates WHERE id = 1, and the other cases take the first row they get, so the
        // table must keep exactly this one row.
        db.exec(std::string("INSERT INTO ") + kDb + ".t VALUES (1, NULL)");
    }

    // Noise: no compression or picture decoder gets a short cut.
    char dir[] = "/tmp/dorvane-bench-blob-XXXXXX";
    // mkdtemp fills in the X characters in place, which is why dir is a writable array and is read
    // only afterwards.
    if (!mkdtemp(dir))
        throw std::runtime_error("mkdtemp failed");
    const QString source = QString::fromLatin1(dir) + QStringLiteral("/in.bin");
    const QString target = QString::fromLatin1(dir) + QStringLiteral("/out.bin");
    setenv("DORVANE_BENCH_FILE", source.toLocal8Bit().constData(), 1);
    setenv("DORVANE_BENCH_OUT", target.toLocal8Bit().constData(), 1);
    // These are decimal megabytes, while the report uses MiB: 200 gives 200,000,000 bytes, printed
    // as 190.7 MiB.
    const qint64 size = qint64(mb) * 1000 * 1000;
    {
        QFile file(source);
        if (!file.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot create " + source.toStdString());
        // The seed must not be zero, as the shifts and XORs below would then yield zeros for ever.
        // Being fixed, it gives the same file for the same size.
        quint64 state = 0x2545f4914f6cdd1dull;
        QByteArray chunk(kChunk, Qt::Uninitialized);
        for (qint64 done = 0; done < size; done += chunk.size()) {
            chunk.resize(qsizetype(qMin<qint64>(kChunk, size - done)));
            // Whole 8-byte words fill each chunk without a remainder, because both kChunk and any
            // multiple of 1,000,000 divide by 8. The last chunk of the default size has 770,560
            // bytes, or 96,320 words.
            for (qsizetype i = 0; i + 8 <= chunk.size(); i += 8) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                std::memcpy(chunk.data() + i, &state, 8);
            }
            file.write(chunk);
        }
    }
    // Hashed only after the block above has closed the file, so buffered bytes are included.
    const QByteArray sourceHash = fileHash(source);
    auto storedHash = [&] {
        // The server computes the hash, so the large value need not travel back for the check.
        return QByteArray::fromStdString(bench::RawSession(s, kDb).firstValue("SELECT SHA2(v, 256) FROM t"));
    };

    auto results = bench::runCases<Outcome>("bench_blob", kRuns, {std::begin(kCases), std::end(kCases)},
                                            [&](const char *mode, std::istream &in, Outcome &o) {
                                                in >> o.wallMs >> o.baseKb >> o.peakKb;
                                                if (!in)
                                                    return false;
                                                // Every case must have moved the very bytes.
                                                const bool loads = std::string(mode).find("load") != std::string::npos;
                                                // Loads are judged by the stored value, saves by the
                                                // written file. This work happens in the parent,
                                                // outside the time the child measured.
                                                if ((loads ? storedHash() : fileHash(target)) != sourceHash)
                                                    throw std::runtime_error(std::string(mode)
                                                                             + " did not move the bytes unchanged");
                                                return true;
                                            });
    QFile::remove(source);
    QFile::remove(target);
    // rmdir removes only an empty directory, so both files have to go first.
    rmdir(dir);

    auto med = [&](const char *mode, auto get) { return bench::medianOf(results, mode, get); };
    auto ms = [](const Outcome &o) { return o.wallMs; };
    auto growth = [](const Outcome &o) { return o.growthKb() * 1024.0; };
    const double valueMiB = bench::toMiB(double(size));
    std::printf("\nbench_blob: a %.1f MiB value, %d runs, median shown, each case in a fresh process\n\n", valueMiB,
                kRuns);
    std::printf("  %-46s %10s %16s %14s\n", "case", "wall ms", "peak growth MiB", "x value size");
    const char *labels[] = {"layer: edit, write stream, post, re-read", "baseline: prepared UPDATE, long data",
                            "layer: open, read stream to QSaveFile", "baseline: use_result, fwrite"};
    for (int i = 0; i < 4; ++i) {
        // Growth is in bytes by now. A growth of 400,000 kB is 390.6 MiB, which for a value of
        // 190.7 MiB prints as 2.05 times its size.
        const double g = bench::toMiB(med(kCases[i], growth));
        std::printf("  %-46s %10.1f %16.1f %14.2f\n", labels[i], med(kCases[i], ms), g, g / valueMiB);
    }
    std::printf("\n  ratios (medians):\n");
    std::printf("    load time, layer / baseline             %.2f\n", med("layer-load", ms) / med("raw-load", ms));
    std::printf("    save time, layer / baseline             %.2f\n", med("layer-save", ms) / med("raw-save", ms));
    // The floor of one byte keeps the division defined when the baseline's peak did not rise above
    // its starting point.
    std::printf("    load peak, layer / baseline             %.2f\n",
                med("layer-load", growth) / std::max(1.0, med("raw-load", growth)));
    std::printf("    save peak, layer / baseline             %.2f\n",
                med("layer-save", growth) / std::max(1.0, med("raw-save", growth)));
    bench::printRatio("bench_blob", "load_time_over_baseline", med("layer-load", ms) / med("raw-load", ms), 0);
    bench::printRatio("bench_blob", "save_time_over_baseline", med("layer-save", ms) / med("raw-save", ms), 0);
    bench::printRatio("bench_blob", "load_peak_over_baseline",
                      med("layer-load", growth) / std::max(1.0, med("raw-load", growth)), 0);
    bench::printRatio("bench_blob", "save_peak_over_baseline",
                      med("layer-save", growth) / std::max(1.0, med("raw-save", growth)), 0);
    std::printf("  (peak growth = VmHWM when the clock stops minus VmRSS before the timed part; the layer's load\n"
                "   keeps the value in its result afterwards, the baseline keeps nothing)\n");
    return 0;
}


} // namespace

int main(int argc, char **argv)
{
    // Parent and child share this handler: a failed case prints its reason to stderr and ends with
    // exit code 1.
    try {
        QCoreApplication app(argc, argv);
        if (argc == 3 && std::string(argv[1]) == "--case")
            return runCase(argv[2]);
        return runParent(bench::parseMb(argc, argv, 200, 250, "bench_blob"));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_blob: %s\n", e.what());
        return 1;
    }
}
