// Showing a 1 GiB value in the hex view: the time from setData to the first
// paint finished (a grab of the view), and from a PageDown key to the next one,
// against a QPlainTextEdit of the same size given only the rows on screen as
// text (each row's bytes through QByteArray::toHex), set and painted the same way.
// The baseline knows which rows are on screen and lays out nothing else; the
// view is handed the whole value.
//
//   bench_hexview [--mb N]      (MiB, default 1024)
//
// Needs no database server. Runs offscreen unless QT_QPA_PLATFORM says otherwise.

#include "BenchServer.h"

#include "platform/Memory.h"
#include "widgets/HexView.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTest>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kOpens = 7;   // setData of the large value, each after a small one
constexpr int kPages = 200; // PageDown presses
const QSize kSize(760, 560);

// Bytes that are not all alike, so the hex and the text columns vary; cheap to make.
QByteArray makeValue(qsizetype size)
{
    QByteArray out(size, Qt::Uninitialized);
    char block[4096];
    for (int i = 0; i < int(sizeof block); ++i)
        block[i] = char((i * 37 + i / 256) & 0xFF);
    for (qsizetype at = 0; at < size; at += qsizetype(sizeof block))
        std::memcpy(out.data() + at, block, size_t(std::min<qsizetype>(sizeof block, size - at)));
    return out;
}

// What the baseline shows: `rows` rows from `first`, each row's bytes in hex.
QString rowsAsHex(const QByteArray &value, qint64 first, int rows)
{
    QString text;
    for (qint64 row = first; row < first + rows && row * 16 < value.size(); ++row) {
        text += QString::fromLatin1(QByteArray::fromRawData(value.constData() + row * 16,
                                                             std::min<qsizetype>(16, value.size() - row * 16))
                                        .toHex(' '));
        text += u'\n';
    }
    return text;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    long mib = 0;
    try {
        mib = bench::parseMb(argc, argv, 1024, 16384, "bench_hexview");
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }

    std::fprintf(stderr, "making %lld MiB ...\n", static_cast<long long>(mib));
    const QByteArray value = makeValue(qsizetype(mib) << 20);
    const QByteArray small("small");

    THexView view;
    view.resize(kSize);
    view.show();
    view.setFocus();
    QPlainTextEdit edit;
    edit.setFont(view.font());
    edit.setLineWrapMode(QPlainTextEdit::NoWrap);
    edit.resize(kSize);
    edit.show();
    const int rows = view.pageRows() + 1; // the rows the view paints, the last one in part

    std::vector<double> openMs, openBase, pageMs, pageBase;
    const std::uint64_t residentBefore = platform::residentBytes().value_or(0);
    for (int run = 0; run < kOpens; ++run) {
        view.setData(small);
        view.grab();
        double t = bench::nowMs();
        view.setData(value);
        view.grab();
        openMs.push_back(bench::nowMs() - t);

        edit.setPlainText(QString());
        edit.grab();
        t = bench::nowMs();
        edit.setPlainText(rowsAsHex(value, 0, rows));
        edit.grab();
        openBase.push_back(bench::nowMs() - t);
    }
    for (int run = 0; run < kPages; ++run) {
        double t = bench::nowMs();
        QTest::keyClick(&view, Qt::Key_PageDown);
        view.grab();
        pageMs.push_back(bench::nowMs() - t);

        t = bench::nowMs();
        edit.setPlainText(rowsAsHex(value, view.topRow(), rows));
        edit.grab();
        pageBase.push_back(bench::nowMs() - t);
    }
    // The view shares the value: what it adds to the process is its own, whatever the value's size.
    const double grownMib = (double(platform::residentBytes().value_or(0)) - double(residentBefore)) / (1 << 20);
    if (view.topRow() != qint64(kPages) * view.pageRows())
        std::fprintf(stderr, "bench_hexview: PageDown moved to row %lld, not %lld\n",
                     static_cast<long long>(view.topRow()), static_cast<long long>(kPages) * view.pageRows());

    const double open = bench::median(openMs), openB = bench::median(openBase);
    const double page = bench::median(pageMs), pageB = bench::median(pageBase);
    std::printf("bench_hexview: a %lld MiB value (%lld rows) in a %dx%d view, %d rows painted\n",
                static_cast<long long>(mib), static_cast<long long>(view.rowCount()), kSize.width(),
                kSize.height(), rows);
    std::printf("  %-34s %12s %14s %8s\n", "step", "view ms", "baseline ms", "ratio");
    std::printf("  %-34s %12.2f %14.2f %7.2fx\n", qPrintable(QStringLiteral("setData to first paint (median of %1)").arg(kOpens)),
                open, openB, open / openB);
    std::printf("  %-34s %12.2f %14.2f %7.2fx\n", qPrintable(QStringLiteral("PageDown to paint (median of %1)").arg(kPages)),
                page, pageB, page / pageB);
    std::printf("  resident memory grown over both runs: %.1f MiB (the value itself: %lld MiB)\n", grownMib,
                static_cast<long long>(mib));
    std::printf("  (baseline = QPlainTextEdit::setPlainText of the rows on screen, as QByteArray::toHex, then its paint)\n");
    bench::printRatio("bench_hexview", "open_over_visible_rows_text", open / openB, 0);
    bench::printRatio("bench_hexview", "page_down_over_visible_rows_text", page / pageB, 0);
    bench::printFigure("bench_hexview", "resident_growth", grownMib, "MiB", 0);
    return 0;
}
