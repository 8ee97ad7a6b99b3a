// The zoom window on a 4000 x 3000 photo: each step (Fit, then 10% to 50% and
// back) decodes the picture again at the size shown. The baseline does what a
// zoom that keeps one full-size decode would do on each step: scale the whole
// decoded picture to the same size (its decode counted once, apart).
//
//   bench_zoom

#include "BenchPictures.h"
#include "BenchServer.h"

#include "widgets/PictureZoom.h"

#include <QApplication>
#include <QBuffer>
#include <QImageReader>
#include <QLabel>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kWidth = 4000, kHeight = 3000;
const double kSteps[] = {0.1, 0.125, 0.15, 0.2, 0.25, 0.3, 0.4, 0.5, 0.4, 0.3, 0.2, 0.1};

// Takes its argument by value, so sorting leaves the caller's samples in the order they were
// measured. The list must not be empty. With an even count the upper of the two middle values is
// returned: the 36 samples gathered below give element 18 of the sorted list, counted from 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    // Must come before the QApplication is constructed, since Qt picks its platform plugin there
    // and ignores a later change.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const QByteArray jpeg = bench::photoJpeg(kWidth, kHeight);
    std::printf("picture: %d x %d JPEG, %.2f MB\n", kWidth, kHeight, jpeg.size() / 1e6);

    QWidget main;
    main.resize(1200, 800);
    auto *zoom = new TPictureZoom(jpeg, "jpeg", QSize(kWidth, kHeight), false, QImageIOHandler::TransformationNone,
                                  &main);
    zoom->resize(1200, 800);
    zoom->show();
    // Handles the first show and its pending events now, so neither the memory reading nor the Fit
    // time below includes them.
    QApplication::processEvents();

    std::vector<double> shown;
    const long rssBefore = bench::statusKb("VmRSS");
    double t0 = bench::nowMs();
    zoom->Fit();
    QApplication::processEvents();
    const double fitMs = bench::nowMs() - t0;
    const QSize fitSize = zoom->findChild<QLabel *>(QStringLiteral("ZoomPicture"))->size();
    std::vector<QSize> sizes;
    // Three rounds over the 12 steps give 36 samples. Only the first round records the label's
    // size, so sizes[i] belongs to kSteps[i] and the baseline can scale to the very same sizes.
    for (int round = 0; round < 3; ++round)
        for (double step : kSteps) {
            t0 = bench::nowMs();
            zoom->SetZoom(step);
            // Kept inside the timed span so that events posted by the zoom change count towards
            // the step.
            QApplication::processEvents();
            shown.push_back(bench::nowMs() - t0);
            if (round == 0)
                sizes.push_back(zoom->findChild<QLabel *>(QStringLiteral("ZoomPicture"))->size());
        }
    // Read while the zoom window still exists, so what it holds is included. The same reading is
    // the starting point for the baseline's growth.
    const long rssZoom = bench::statusKb("VmRSS");
    delete zoom;

    // Baseline: one full-size decode, then a smooth scale per step.
    t0 = bench::nowMs();
    QBuffer buffer;
    buffer.setData(jpeg);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    // Stays alive until the end of main, so the later resident reading includes the full decode.
    // Its time is kept out of the per-step samples.
    const QImage full = reader.read();
    const double fullDecodeMs = bench::nowMs() - t0;
    std::vector<double> scaled;
    for (int round = 0; round < 3; ++round)
        for (size_t i = 0; i < std::size(kSteps); ++i) {
            t0 = bench::nowMs();
            const QImage step = full.scaled(sizes[i], Qt::KeepAspectRatio, Qt::SmoothTransformation);
            scaled.push_back(bench::nowMs() - t0);
            // A failed decode ends here too, because scaling a null image yields a null image. The
            // program then exits with 1 before printing any timings.
            if (step.isNull())
                return 1;
        }
    const long rssBaseline = bench::statusKb("VmRSS");

    std::printf("Fit into 1200 x 800: %.1f ms, picture shown at %d x %d\n", fitMs, fitSize.width(),
                fitSize.height());
    std::printf("zoom step, decoded at the shown size: median %.1f ms, worst %.1f ms (%zu steps, 10%%-50%%)\n",
                median(shown), *std::max_element(shown.begin(), shown.end()), shown.size());
    std::printf("baseline, full picture scaled:        median %.1f ms, worst %.1f ms (plus %.1f ms for its one full "
                "decode)\n",
                median(scaled), *std::max_element(scaled.begin(), scaled.end()), fullDecodeMs);
    std::printf("ratio (zoom / baseline, medians): %.2fx\n", median(shown) / median(scaled));
    std::printf("resident growth: zoom %ld KiB, baseline (holding the full decode) %ld KiB more\n",
                rssZoom - rssBefore, rssBaseline - rssZoom);
    return 0;
}
