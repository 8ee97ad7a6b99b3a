#pragma once

// Pictures for the benchmarks, made the same way every run.

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>

#include <cstdint>
#include <stdexcept>

namespace bench {

// A gradient with per-pixel noise: the noise keeps JPEG from compressing it to
// nothing, so the file lands near the size of a camera photo (about 2 MB).
inline QByteArray photoJpeg(int width, int height)
{
    constexpr int amp = 5;
    QImage img(width, height, QImage::Format_RGB32);
    std::uint32_t s = 12345; // fixed seed: the same file every run
    auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < width; ++x) {
            s = s * 1664525u + 1013904223u;
            const int n1 = int((s >> 24) % (2 * amp + 1)) - amp;
            const int n2 = int((s >> 8) % (2 * amp + 1)) - amp;
            line[x] = qRgb(clamp(x * 255 / width + n1), clamp(y * 255 / height + n1),
                           clamp(255 - (x + y) * 255 / (width + height) + n2));
        }
    }
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(92);
    if (!writer.write(img))
        throw std::runtime_error("JPEG encode failed: " + writer.errorString().toStdString());
    return out;
}

} // namespace bench
