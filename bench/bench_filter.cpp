// Typing into the find field above the grid of a large table: each key's time
// from the key press to the grid painted with the records kept, against a plain
// search of the same values (lower-cased copies, std::string::find per value),
// which knows nothing of collations.
//
//   bench_filter [--rows N]      (default 1,000,000)
//
// The rows hold names from many scripts (accents, Cyrillic, Greek, CJK, emoji),
// NULLs, numbers, dates and a note; the name column is utf8mb4_unicode_ci, the
// rest utf8mb4_general_ci.

#include "BenchWindow.h"

#include "dac/Query.h"
#include "widgets/DBGrid.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalBlocker>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Everything happens in one process: a server is filled with mixed-script rows, the real window
// opens the table, and key events are sent to its find field. For each key three times are taken:
// the window up to the painted grid, the data layer by itself with its signals blocked, and
// PlainSearch over its own copies. Ctrl+F is measured before that, in time and memory, because it
// prepares the values for searching. Each step relies on the one before, so the row count, the
// focus and the absence of messages are checked along the way.
constexpr int kRuns = 3;

void makePeople(const bench::ServerSettings &s, long rows)
{
    // The server generates the rows itself from MariaDB's sequence table, so nothing is sent row
    // by row. All values derive from the row number, which makes the data the same on each run.
    bench::RawSession db(s, bench::kDatabase);
    db.exec("CREATE TABLE people (id INT PRIMARY KEY, name VARCHAR(60) COLLATE utf8mb4_unicode_ci, "
            "city VARCHAR(40), born DATETIME, score DOUBLE, note VARCHAR(200)) ENGINE=InnoDB");
    db.exec("START TRANSACTION");
    // Every fortieth name and every fiftieth note is NULL, 25,000 and 20,000 in a million rows.
    // Cities go round in sevens: row 7 gives ELT index 1. The dates span about 63 years from 1950,
    // and score runs from -700,000 to about 731,656.
    db.exec("INSERT INTO people SELECT seq, IF(seq % 40 = 0, NULL, " + bench::mixedNameSql("seq") + "), "
            "ELT(1 + seq % 7, 'Zürich', 'Łódź', 'Москва', 'Αθήνα', '東京', 'São Paulo', 'Reykjavík'), "
            "TIMESTAMP'1950-01-01 00:00:00' + INTERVAL (CRC32(CONCAT('b', seq)) % 2000000000) SECOND, "
            "CRC32(CONCAT('v', seq)) / 3e3 - 700000, "
            "IF(seq % 50 = 0, NULL, CONCAT('note ', seq, ' ', LEFT(MD5(seq * 3), 8))) "
            "FROM seq_1_to_" + std::to_string(rows));
    db.exec("COMMIT");
}

// What a filter without collations does: every value lower-cased once, then searched with find().
struct PlainSearch
{
    std::vector<std::vector<std::string>> values; // by column, then row; NULL as empty

    explicit PlainSearch(const dac::Query &q)
    {
        values.resize(size_t(q.FieldCount()));
        for (int f = 0; f < q.FieldCount(); ++f) {
            values[size_t(f)].reserve(size_t(q.RecordCount()));
            // Records count from 1 in the query but from 0 in the vectors, so record 1 lands at
            // index 0. Fields count from 0 in both.
            for (int r = 1; r <= q.RecordCount(); ++r)
                values[size_t(f)].push_back(QString::fromUtf8(q.CellBytes(r, f)).toLower().toStdString());
        }
    }
    std::size_t count(const QString &text) const
    {
        // Only case is evened out, not accents: "müller" does not find "Muller" here. That is why
        // the kept counts are printed side by side and not required to agree.
        const std::string needle = text.toLower().toStdString();
        std::size_t kept = 0;
        // The first column supplies the row count, so there must be at least one column.
        const std::size_t rows = values.front().size();
        for (std::size_t r = 0; r < rows; ++r)
            for (const auto &column : values)
                if (column[r].find(needle) != std::string::npos) {
                    ++kept;
                    // The first matching column settles the row, which is thus counted once
                    // however many of its values match. An empty needle would match every row,
                    // NULLs included.
                    break;
                }
        return kept;
    }
};

void typeKey(QWidget *target, const QString &character)
{
    // A line edit inserts the text an event carries, so the key code can stay unknown and any
    // script can be typed, even a character made of two UTF-16 units.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, character);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, character);
    QApplication::sendEvent(target, &press);
    QApplication::sendEvent(target, &release);
}

} // namespace

int main(int argc, char **argv)
{
    const long rows = bench::parseRows(argc, argv, 1000000);
    bench::BenchServer server;
    const bench::ServerSettings &s = server.settings();
    std::fprintf(stderr, "making %ld rows ...\n", rows);
    // Runs before makePeople, which opens its session on the bench database and needs it to be
    // there.
    bench::makeTable(s, 1);
    makePeople(s, rows);

    // The platform has to be settled before the application object is built, since Qt picks it
    // during construction.
    bench::prepareOffscreen();
    DorvaneApplication app(argc, argv);
    auto *prompterOwned = new bench::StatementPrompter; // the window's prompter owns it from here
    Prompter::install(prompterOwned);
    bench::StatementPrompter &prompter = *prompterOwned;
    try {
        // Declared inside the block so that the window is destroyed before the application and the
        // server.
        TMainForm_F w;
        w.resize(1400, 900);
        bench::connectWindow(w, s);
        ctl<QRadioButton>(&w, "RBDorvane")->click();
        bench::chooseTable(w, QStringLiteral("people"));
        // Lets events queued by choosing the table run before the grid is checked.
        QCoreApplication::processEvents();
        prompter.expectNoMessage("opening the table");
        auto *grid = ctl<TDBGrid>(&w, "KoGrid");
        // Ensures that the whole table is in the grid; timings over fewer rows would look too
        // good.
        if (grid->model()->rowCount() != rows)
            throw std::runtime_error("the grid shows " + std::to_string(grid->model()->rowCount()) + " rows");
        auto *find = ctl<QLineEdit>(&w, "EditFind");
        // The bytes of the values Find looks into, as the rows hold them.
        std::uint64_t valueBytes = 0, values = 0;
        // Only the fields Find searches are summed, without NULLs. This is the amount the memory
        // it holds is compared with later.
        for (int f : w.query()->FilterFields())
            for (int r = 1; r <= w.query()->RecordCount(); ++r)
                if (!w.query()->CellIsNull(r, f)) {
                    valueBytes += std::uint64_t(w.query()->CellBytes(r, f).size());
                    ++values;
                }
        // Ctrl+F: the field takes the focus, and the values are folded once, before the first key.
        QApplication::setActiveWindow(&w);
        // Loading the table has already pushed the high-water mark up. Without the reset, the peak
        // read below could belong to the load instead of the preparation.
        bench::resetPeak();
        const long rssBefore = bench::statusKb("VmRSS");
        const double p0 = bench::nowMs();
        QTest::keyClick(grid, Qt::Key_F, Qt::ControlModifier);
        QCoreApplication::processEvents();
        // The second pass gives events posted during the first one their turn within the timed
        // span.
        QCoreApplication::processEvents();
        const double prepareMs = bench::nowMs() - p0;
        const long rssAfter = bench::statusKb("VmRSS"), peakAfter = bench::statusKb("VmHWM");
        const std::size_t held = w.query()->FilterHeldBytes();
        // If the focus went elsewhere, the keys would change no filter and the timings would
        // measure nothing, so the run stops and names the widget that has it.
        if (!find->hasFocus()) {
            QWidget *f = QApplication::focusWidget();
            QWidget *a = QApplication::activeWindow();
            std::fprintf(stderr, "focus: %s, active: %s, working %d\n", f ? qPrintable(f->objectName()) : "none",
                         a ? qPrintable(a->objectName()) : "none", int(w.connection()->Working()));
            throw std::runtime_error("Ctrl+F did not reach the find field");
        }
        // Built only after the memory figures are read, so its copies of all the values are not
        // counted as the window's.
        const PlainSearch plain(*w.query());

        // Words a user types, key by key: accents and case the collation folds, other scripts, no match.
        const QStringList words = {QStringLiteral("müller"), QStringLiteral("ÅSA"), QStringLiteral("смирн"),
                                   QStringLiteral("東京"), QStringLiteral("zürich 😀"), QStringLiteral("qqqq")};
        std::vector<double> layer, base, alone;
        std::vector<std::pair<int, std::size_t>> kept; // the window's and the plain search's, per word
        for (int run = 0; run < kRuns; ++run) {
            for (const QString &word : words) {
                // Cleared outside the timing, so that the first key of each word starts from the
                // full table.
                find->clear();
                QCoreApplication::processEvents();
                for (qsizetype i = 1; i <= word.size(); ++i) {
                    // An emoji is two UTF-16 units but one key press. In "zürich 😀" position 8 is
                    // the high half and is skipped; position 9 is the low half, so from becomes 7
                    // and both units go out together. The six words make 28 keys, or 84 over three
                    // runs.
                    if (word.at(i - 1).isHighSurrogate())
                        continue;
                    const qsizetype from = word.at(i - 1).isLowSurrogate() ? i - 2 : i - 1;
                    const double t0 = bench::nowMs();
                    typeKey(find, word.mid(from, i - from));
                    QCoreApplication::processEvents();
                    grid->viewport()->grab(); // the grid painted with what it keeps
                    const double ms = bench::nowMs() - t0;
                    layer.push_back(ms);
                    // Prints single slow keys only when the environment variable is set, whatever
                    // its value.
                    if (ms > 60 && getenv("BENCH_FILTER_SLOW"))
                        std::fprintf(stderr, "slow key: '%s' %.1f ms, %d kept\n", word.left(i).toUtf8().constData(), ms,
                                     grid->model()->rowCount());
                    {
                        // The layer alone, the window not told: the same filter set again.
                        const QSignalBlocker quiet(w.query());
                        const double l0 = bench::nowMs();
                        // The filter is emptied first so that the layer cannot build on the result
                        // of the window's own search for the same text. Both calls are timed, and
                        // afterwards the filter holds the same text as the field again.
                        w.query()->SetFilter(QString(), -1);
                        w.query()->SetFilter(word.left(i), -1);
                        alone.push_back(bench::nowMs() - l0);
                    }
                    const double b0 = bench::nowMs();
                    // Searches for everything typed so far, the same text the window has just
                    // filtered by.
                    const std::size_t plainKept = plain.count(word.left(i));
                    base.push_back(bench::nowMs() - b0);
                    // Recorded in the first run only, once per finished word, so that index k in
                    // kept belongs to words[k] in the report.
                    if (run == 0 && i == word.size())
                        kept.emplace_back(grid->model()->rowCount(), plainKept);
                }
            }
        }
        prompter.expectNoMessage("typing");
        // One slow key is easily hidden by a median over 84, so the longest is reported as well.
        const double worst = *std::max_element(layer.begin(), layer.end());
        const double med = bench::median(layer), medBase = bench::median(base);
        std::printf("bench_filter: typing into the find field over %ld rows x 6 columns in the window\n", rows);
        std::printf("  Ctrl+F to the field ready (every value folded once): %.0f ms\n", prepareMs);
        const double mib = 1024.0 * 1024.0;
        std::printf("  prepared for Find: %.1f MiB held for %.1f MiB in %llu values (%.2f per value byte; bound: the "
                    "folded text plus 12 bytes a value); resident +%.1f MiB, peak +%.1f MiB\n",
                    double(held) / mib, double(valueBytes) / mib, (unsigned long long)values,
                    double(held) / double(std::max<std::uint64_t>(1, valueBytes)), double(rssAfter - rssBefore) / 1024,
                    double(peakAfter - rssBefore) / 1024);
        std::printf("ratio bench_filter prepare_held_over_value_bytes %.3f target 2.00\n",
                    double(held) / double(std::max<std::uint64_t>(1, valueBytes)));
        // Measured from the resident size before Ctrl+F, so it includes memory needed only while
        // preparing and released again.
        std::printf("figure bench_filter prepare_peak_growth %.1f MiB\n", double(peakAfter - rssBefore) / 1024);
        std::printf("  each key, key press to grid painted: median %.1f ms, worst %.1f ms (%zu keys)\n", med,
                    worst, layer.size());
        std::printf("  the data layer alone (clear, then the filter from scratch): median %.1f ms, worst %.1f ms\n",
                    bench::median(alone), *std::max_element(alone.begin(), alone.end()));
        std::printf("  baseline, lower-cased copies searched with std::string::find: median %.1f ms\n", medBase);
        // One median divided by the other, not the median of the ratios of single keys.
        std::printf("  ratio (median key / baseline): %.2fx\n", med / medBase);
        std::printf("  records kept per word (the plain search's in brackets):");
        for (qsizetype k = 0; k < words.size(); ++k)
            std::printf(" %s=%d (%zu)", words[k].toUtf8().constData(), kept[size_t(k)].first,
                        kept[size_t(k)].second);
        std::printf("\n");
        // Closed here while the window and the server still exist.
        w.connection()->Close();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_filter: %s\n", e.what());
        return 1;
    }
    return 0;
}
