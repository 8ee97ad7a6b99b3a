// A table of large pictures opened in the window in field selection with its
// columns ticked, against the same rows with the picture column unticked: open
// time to the first paint, resident growth, and a record move including the
// picture's display (median of 20 moves). The open with pictures includes
// showing the first record's picture; that display alone (decoding the held
// bytes and painting them) is measured again after the open, to tell what the
// open costs beside it.
//
//   bench_lob [--rows N] [--mb N]      (default 400 rows of about 5 MiB each)
//
// Each case runs in a fresh child process (this program again, with a case
// argument) so that its resident growth is its own.

#include "BenchWindow.h"

#include "lob/Viewers.h"
#include "widgets/PictureControl.h"

#include <QBuffer>
#include <QImage>

#include <cstdio>
#include <random>

namespace {

constexpr int kRuns = 3;
constexpr int kMoves = 20;
const char *const kCases[] = {"without", "with"};

struct Outcome
{
    double openMs = 0;
    double moveMs = 0; // median of kMoves
    double displayMs = 0; // the first record's picture shown again from the held bytes
    long baseKb = 0;   // resident before the open
    long openKb = 0;   // resident after the open
};

int runCase(const std::string &mode)
{
    const bench::ServerSettings s = bench::importSettings();
    auto *prompter = new bench::StatementPrompter;
    prompter->untick = mode == "with" ? QString() : QStringLiteral("pic");
    Prompter::install(prompter);

    TMainForm_F w;
    bench::connectWindow(w, s);
    prompter->expectNoMessage("connecting");
    Outcome out;
    out.baseKb = bench::statusKb("VmRSS");
    TPictureControl *picture = nullptr;
    auto paintPicture = [&] {
        if (picture)
            picture->grab();
    };
    out.openMs = bench::openTable(w, QStringLiteral("pics"), [&] {
        picture = w.findChild<TPictureControl *>(QStringLiteral("pic"));
        paintPicture();
    });
    out.openKb = bench::statusKb("VmRSS");
    prompter->expectNoMessage("opening");
    if ((mode == "with") != (picture != nullptr))
        throw std::runtime_error("the picture panel is " + std::string(picture ? "there" : "missing"));
    if (picture) {
        const double d0 = bench::nowMs();
        w.viewers()->RefreshPanels();
        picture->grab();
        out.displayMs = bench::nowMs() - d0;
    }

    out.moveMs = bench::medianMove(w, kMoves, [](int i, int rows) { return i % rows; }, paintPicture);
    prompter->expectNoMessage("moving");
    std::printf("RESULT %.3f %.3f %ld %ld %.3f\n", out.openMs, out.moveMs, out.baseKb, out.openKb, out.displayMs);
    std::fflush(stdout);
    return 0;
}

// A photograph-like JPEG of about `mb` MiB: smooth gradients under fine noise.
QByteArray makeJpeg(long mb)
{
    const int width = 4000, height = 3000;
    QImage image(width, height, QImage::Format_RGB32);
    std::mt19937 random(42);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int n = int(random() % 48);
            line[x] = qRgb((x * 255 / width + n) & 255, (y * 255 / height + n) & 255, ((x + y) / 31 + n) & 255);
        }
    }
    for (int quality = 98; quality >= 50; quality -= 6) {
        QByteArray jpeg;
        QBuffer out(&jpeg);
        out.open(QIODevice::WriteOnly);
        image.save(&out, "JPEG", quality);
        if (jpeg.size() <= mb * 1024 * 1024)
            return jpeg;
    }
    throw std::runtime_error("no JPEG quality fits");
}

int runParent(long rows, long mb)
{
    bench::BenchServer server;
    const bench::ServerSettings &s = server.settings();
    bench::exportSettings(s);
    const QByteArray jpeg = makeJpeg(mb);
    const double m0 = bench::nowMs();
    {
        bench::RawSession db(s);
        const std::string d = bench::kDatabase;
        db.exec("DROP DATABASE IF EXISTS " + d);
        db.exec("CREATE DATABASE " + d + " CHARACTER SET utf8mb4");
        db.exec("CREATE TABLE " + d + ".pics (id INT PRIMARY KEY, name VARCHAR(40), taken DATETIME, pic LONGBLOB)");
        db.exec("INSERT INTO " + d + ".pics VALUES (1, 'Zoë Ďurica 東京', '2024-05-01 10:00:00', X'"
                + jpeg.toHex().toStdString() + "')");
        // Every row its own bytes: a JPEG decoder ignores what follows the image's end.
        db.exec("INSERT INTO " + d + ".pics SELECT seq, CONCAT('Ёлка Ωμέγα ', seq), '2024-05-01 10:00:00' + INTERVAL seq"
                " MINUTE, CONCAT((SELECT pic FROM " + d + ".pics WHERE id = 1), LPAD(seq, 8, '0')) FROM " + d + ".seq_2_to_"
                + std::to_string(rows));
    }
    const double madeS = (bench::nowMs() - m0) / 1000.0;

    auto results = bench::runCases<Outcome>("bench_lob", kRuns, {std::begin(kCases), std::end(kCases)},
                                            [](const char *, std::istream &in, Outcome &o) {
                                                in >> o.openMs >> o.moveMs >> o.baseKb >> o.openKb >> o.displayMs;
                                                return bool(in);
                                            });
    auto med = [&](const char *mode, auto get) { return bench::medianOf(results, mode, get); };
    auto openMs = [](const Outcome &o) { return o.openMs; };
    auto moveMs = [](const Outcome &o) { return o.moveMs; };
    auto growthMiB = [](const Outcome &o) { return double(o.openKb - o.baseKb) / 1024.0; };
    auto displayMs = [](const Outcome &o) { return o.displayMs; };
    auto besideMs = [](const Outcome &o) { return o.openMs - o.displayMs; };
    std::printf("bench_lob: %ld rows of a %.2f MiB JPEG (4000 x 3000) in a LONGBLOB beside INT, VARCHAR, DATETIME;"
                " made in %.1f s; %d runs, median, each case in a fresh process\n",
                rows, bench::toMiB(double(jpeg.size())), madeS, kRuns);
    std::printf("  %-8s %10s %20s %24s %14s %18s\n", "case", "open ms", "first picture ms", "open beside picture ms",
                "growth MiB", "move ms (median)");
    for (const char *mode : kCases)
        std::printf("  %-8s %10.1f %20.1f %24.1f %14.1f %18.1f\n", mode, med(mode, openMs), med(mode, displayMs),
                    med(mode, besideMs), med(mode, growthMiB), med(mode, moveMs));
    std::printf("  (field selection, every column ticked (with) or all but pic (without); open = choosing the table"
                " to the grid's and the picture's first paint;\n   first picture = the first record's picture shown"
                " again from the bytes held, decoded and painted; open beside picture = open minus that;\n"
                "   growth = VmRSS after the open minus before; move = the grid to another record, picture painted)\n");
    bench::printRatio("bench_lob", "open_with_over_without", med("with", openMs) / med("without", openMs), 2.0);
    bench::printRatio("bench_lob", "open_beside_picture_over_without", med("with", besideMs) / med("without", openMs),
                      0);
    bench::printFigure("bench_lob", "first_picture_display", med("with", displayMs), "ms", 0);
    bench::printFigure("bench_lob", "growth_with", med("with", growthMiB), "MiB", 300);
    bench::printFigure("bench_lob", "move_with", med("with", moveMs), "ms", 200);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    return bench::windowMain("bench_lob", argc, argv, runCase, [](int argc, char **argv) {
        long rows = 400, mb = 5;
        std::vector<char *> rest{argv[0]};
        for (int i = 1; i < argc; ++i) {
            if (std::string(argv[i]) == "--mb" && i + 1 < argc)
                mb = std::strtol(argv[++i], nullptr, 10);
            else
                rest.push_back(argv[i]);
        }
        rows = bench::parseRows(int(rest.size()), rest.data(), rows);
        if (mb < 1 || mb > 64 || rows < 2)
            throw std::runtime_error("usage: bench_lob [--rows N] [--mb N]   (at least 2 rows, 1 to 64 MiB)");
        return runParent(rows, mb);
    });
}
