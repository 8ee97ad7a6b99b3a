// Showing a picture value: ShowBlobPicture on a 4000 x 3000 JPEG held in a
// LONGBLOB, fitted to a 176 x 132 panel, against a bare full-size QImageReader
// decode of the same bytes. A second baseline decodes straight to the panel's
// size, the least any way of showing the picture there has to do.
//
//   bench_picture
//
// Each case runs in a fresh child process (this program again, with a case
// argument) so that its peak resident memory is its own.

#include "BenchConnection.h"
#include "BenchPictures.h"

#include "dac/Connection.h"
#include "dac/Query.h"
#include "lob/BlobPicture.h"
#include "widgets/PictureControl.h"

#include <QApplication>
#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QWidget>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>

namespace {

constexpr int kWidth = 4000, kHeight = 3000;
constexpr int kPanelWidth = 176, kPanelHeight = 132;
constexpr int kCalls = 5;  // timed calls per child
constexpr int kRounds = 3; // children per case
const char *const kCases[] = {"show", "bare", "scaled"};

struct Outcome
{
    long baseKb = 0; // resident just before the first timed call
    long peakKb = 0; // high-water mark after the last one
    QSize natural;   // the picture's own size as the case saw it
    QSize decoded;   // the pixels the case ended up with
    std::vector<double> ms;
    double growthKb() const { return double(peakKb - baseKb); }
};

QByteArray makeJpeg()
{
    return bench::photoJpeg(kWidth, kHeight);
}

// Makes the peak mark start from the present, so that earlier work (connecting,
// fetching the row) cannot stand in for the measured calls' own peak.
void resetPeak()
{
    std::FILE *f = std::fopen("/proc/self/clear_refs", "w");
    if (!f || std::fputs("5", f) < 0 || std::fclose(f) != 0)
        throw std::runtime_error("cannot reset the peak mark (/proc/self/clear_refs)");
}

// ---- child: one measured case ------------------------------------------------

int runCase(const std::string &mode)
{
    // Set before the application object exists, so no display is needed.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int argc = 1;
    char name[] = "bench_picture";
    char *argv[] = {name, nullptr};
    QApplication app(argc, argv);

    const bench::ServerSettings s = bench::importSettings();
    dac::Connection conn;
    bench::openConnection(conn, s);
    dac::Query q(&conn);
    q.SetSQL(QStringLiteral("SELECT id, v FROM t"));
    q.Execute();
    if (q.RecordCount() != 1)
        throw std::runtime_error("expected one row");
    dac::Field *field = q.FieldByName(QStringLiteral("v"));

    Outcome out;
    if (mode == "show") {
        QWidget panel;
        panel.resize(kPanelWidth, kPanelHeight);
        auto *control = new TPictureControl(&panel);
        resetPeak();
        out.baseKb = bench::statusKb("VmRSS");
        for (int i = 0; i < kCalls; ++i) {
            const double t0 = bench::nowMs();
            ShowBlobPicture(field, control);
            out.ms.push_back(bench::nowMs() - t0);
        }
        out.peakKb = bench::statusKb("VmHWM");
        if (!control->HasPicture())
            throw std::runtime_error("the control shows no picture");
        out.natural = control->PictureSize();
        out.decoded = control->CurrentPixmap().size();
    } else if (mode == "bare" || mode == "scaled") {
        const QByteArray bytes = field->AsBytes(); // a copy, made before the baseline
        resetPeak();
        out.baseKb = bench::statusKb("VmRSS");
        for (int i = 0; i < kCalls; ++i) {
            const double t0 = bench::nowMs();
            {
                QBuffer buffer;
                buffer.setData(bytes); // shares, does not copy
                buffer.open(QIODevice::ReadOnly);
                QImageReader reader(&buffer, "jpeg");
                out.natural = reader.size();
                if (mode == "scaled")
                    reader.setScaledSize(QSize(kPanelWidth, kPanelHeight));
                const QImage image = reader.read();
                if (image.isNull())
                    throw std::runtime_error("decode failed: " + reader.errorString().toStdString());
                out.decoded = image.size();
            } // the image goes here, as a caller done with it would let it go
            out.ms.push_back(bench::nowMs() - t0);
        }
        out.peakKb = bench::statusKb("VmHWM");
    } else {
        throw std::runtime_error("unknown case " + mode);
    }
    std::printf("RESULT %ld %ld %d %d %d %d", out.baseKb, out.peakKb, out.natural.width(), out.natural.height(),
                out.decoded.width(), out.decoded.height());
    for (double ms : out.ms)
        std::printf(" %.3f", ms);
    std::printf("\n");
    std::fflush(stdout);
    return 0;
}

// ---- parent ------------------------------------------------------------------

Outcome spawnCase(const std::string &mode)
{
    std::istringstream in(bench::runCaseChild("bench_picture", mode));
    Outcome o;
    int nw = 0, nh = 0, dw = 0, dh = 0;
    in >> o.baseKb >> o.peakKb >> nw >> nh >> dw >> dh;
    o.natural = QSize(nw, nh);
    o.decoded = QSize(dw, dh);
    for (int i = 0; i < kCalls; ++i) {
        double ms = 0;
        in >> ms;
        o.ms.push_back(ms);
    }
    if (!in)
        throw std::runtime_error("case " + mode + " printed a bad result");
    return o;
}

int runParent()
{
    bench::BenchServer server;
    const bench::ServerSettings &s = server.settings();
    bench::exportSettings(s);

    double t0 = bench::nowMs();
    const QByteArray jpeg = makeJpeg();
    const double makeMs = bench::nowMs() - t0;

    {
        bench::RawSession db(s);
        db.exec("DROP DATABASE IF EXISTS " + std::string(bench::kDatabase));
        db.exec("CREATE DATABASE " + std::string(bench::kDatabase));
        db.exec("USE " + std::string(bench::kDatabase));
        db.exec("CREATE TABLE t (id INT PRIMARY KEY, v LONGBLOB) ENGINE=InnoDB");
    }
    // Stored through the layer, as the program itself would save a loaded file.
    t0 = bench::nowMs();
    {
        dac::Connection conn;
        bench::openConnection(conn, s);
        dac::Query q(&conn);
        q.SetSQL(QStringLiteral("SELECT id, v FROM t"));
        q.Execute();
        q.Append();
        q.FieldByName(QStringLiteral("id"))->SetAsString(QStringLiteral("1"));
        q.FieldByName(QStringLiteral("v"))->SetAsBytes(jpeg);
        q.Post();
    }
    const double storeMs = bench::nowMs() - t0;
    {
        // The server must hold exactly these bytes, or the cases measure something else.
        bench::RawSession db(s, bench::kDatabase);
        if (mysql_query(db.handle(), "SELECT LENGTH(v), MD5(v) FROM t WHERE id = 1") != 0)
            throw std::runtime_error(mysql_error(db.handle()));
        MYSQL_RES *res = mysql_store_result(db.handle());
        MYSQL_ROW row = res ? mysql_fetch_row(res) : nullptr;
        const std::string md5 = QCryptographicHash::hash(jpeg, QCryptographicHash::Md5).toHex().toStdString();
        const bool same = row && row[0] && row[1] && std::stoll(row[0]) == jpeg.size() && md5 == row[1];
        if (res)
            mysql_free_result(res);
        if (!same)
            throw std::runtime_error("the stored value differs from the JPEG");
    }

    std::map<std::string, std::vector<Outcome>> results;
    for (int round = 0; round < kRounds; ++round) {
        // Rounds interleave the cases, so drift spreads over both.
        for (const char *mode : kCases) {
            std::fprintf(stderr, "round %d/%d: %s\n", round + 1, kRounds, mode);
            results[mode].push_back(spawnCase(mode));
        }
    }

    auto caseMs = [](const Outcome &o) { return bench::median(o.ms); };
    auto medianOf = [&](const char *mode, auto get) { return bench::medianOf(results, mode, get); };
    auto growthMiB = [](const Outcome &o) { return o.growthKb() / 1024.0; };

    const double fullMiB = bench::toMiB(double(kWidth) * kHeight * 4);
    std::printf("bench_picture: a %d x %d JPEG (quality 92) in a LONGBLOB, SELECT id, v FROM t\n", kWidth, kHeight);
    std::printf("  JPEG: %lld B = %.2f MiB, encoded in %.0f ms; stored through dac::Query Append/Post in %.0f ms"
                " (checked by MD5 on the server)\n",
                (long long)jpeg.size(), bench::toMiB(double(jpeg.size())), makeMs, storeMs);
    std::printf("  panel %d x %d; each case in a fresh process (offscreen), %d rounds; time = median of %d calls,"
                " then median over rounds\n\n", kPanelWidth, kPanelHeight, kRounds, kCalls);
    std::printf("  %-46s %9s %12s %11s %11s\n", "case", "time ms", "growth MiB", "picture", "decoded");
    const char *labels[] = {"layer: ShowBlobPicture(field, control)", "baseline: QImageReader full-size decode",
                            "floor: QImageReader decode to panel size"};
    for (int i = 0; i < 3; ++i) {
        const char *mode = kCases[i];
        const Outcome &first = results[mode].front();
        char natural[32], decoded[32];
        std::snprintf(natural, sizeof natural, "%dx%d", first.natural.width(), first.natural.height());
        std::snprintf(decoded, sizeof decoded, "%dx%d", first.decoded.width(), first.decoded.height());
        std::printf("  %-46s %9.2f %12.2f %11s %11s\n", labels[i], medianOf(mode, caseMs), medianOf(mode, growthMiB),
                    natural, decoded);
    }
    std::printf("\n  every call, ms (first call includes loading the JPEG plugin); growth MiB per round:\n");
    for (const char *mode : kCases) {
        for (const Outcome &o : results[mode]) {
            std::printf("    %-5s", mode);
            for (double ms : o.ms)
                std::printf(" %8.2f", ms);
            std::printf("   | %6.2f MiB (base %ld kB, peak %ld kB)\n", growthMiB(o), o.baseKb, o.peakKb);
        }
    }
    const double showMs = medianOf("show", caseMs), bareMs = medianOf("bare", caseMs);
    const double showMiB = medianOf("show", growthMiB), bareMiB = medianOf("bare", growthMiB);
    std::printf("\n  ratios (medians):\n");
    std::printf("    show time / bare time                  %6.3f\n", showMs / bareMs);
    std::printf("    show growth / bare growth              %6.3f\n", showMiB / bareMiB);
    std::printf("    show growth / full ARGB picture        %6.3f   (4 B x %d x %d = %.1f MiB)\n", showMiB / fullMiB,
                kWidth, kHeight, fullMiB);
    std::printf("    show growth / JPEG bytes               %6.3f\n", showMiB / bench::toMiB(double(jpeg.size())));
    std::printf("    show time / panel-size decode time     %6.3f\n", showMs / medianOf("scaled", caseMs));
    std::printf("    show growth / panel-size decode growth %6.3f\n", showMiB / medianOf("scaled", growthMiB));
    bench::printRatio("bench_picture", "show_time_over_bare", showMs / bareMs, 0);
    bench::printRatio("bench_picture", "show_growth_over_bare", showMiB / bareMiB, 0);
    bench::printRatio("bench_picture", "show_time_over_panel_size_decode", showMs / medianOf("scaled", caseMs), 0);
    bench::printRatio("bench_picture", "show_growth_over_panel_size_decode",
                      showMiB / medianOf("scaled", growthMiB), 0);
    std::printf("  (growth = VmHWM after the %d calls minus VmRSS just before the first, with the peak mark reset"
                " there)\n", kCalls);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    try {
        if (argc == 3 && std::string(argv[1]) == "--case")
            return runCase(argv[2]);
        if (argc != 1)
            throw std::runtime_error("usage: bench_picture");
        // For the JPEG writer's plugin and the layer's objects; no display needed here.
        QCoreApplication app(argc, argv);
        return runParent();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_picture: %s\n", e.what());
        return 1;
    }
}
