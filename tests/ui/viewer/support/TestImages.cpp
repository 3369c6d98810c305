#include "tests/ui/viewer/support/TestImages.h"

#include <QDir>
#include <cstdint>
#include <cstdlib>

#include "tests/support/TestRoot.h"

namespace lumora::testing {

std::unique_ptr<Image> makePicture(int width, int height) {
    auto image = std::make_unique<Image>();
    if (!image->create(width, height, stUInt8, false, false, true)) return image;
    auto* r = static_cast<uint8_t*>(image->planes[0]);
    auto* g = static_cast<uint8_t*>(image->planes[1]);
    auto* b = static_cast<uint8_t*>(image->planes[2]);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int i = y * width + x;
            int red = x * 255 / width;
            int green = y * 255 / height;
            int blue = 255 - (x + y) * 255 / (width + height);
            // Squares every 32 pixels: red, green, blue, then grey steps.
            const int cell = (x / 32 + y / 32) % 4;
            if (x % 32 >= 8 && x % 32 < 24 && y % 32 >= 8 && y % 32 < 24) {
                const int grey = ((x / 32) * 37 + (y / 32) * 23) % 256;
                red = cell == 0 ? 230 : (cell == 3 ? grey : 20);
                green = cell == 1 ? 230 : (cell == 3 ? grey : 20);
                blue = cell == 2 ? 230 : (cell == 3 ? grey : 20);
            }
            // A one-pixel checker line that only shows when zoomed in.
            if (y % 32 == 0 && x % 2 == 0) red = green = blue = 0;
            r[i] = uint8_t(red);
            g[i] = uint8_t(green);
            b[i] = uint8_t(blue);
        }
    }
    image->computeContentHash();
    return image;
}

QString artefactFile(const QString& fileName) {
#ifdef LUMORA_ARTEFACT_DIR
    const QString folder = QStringLiteral(LUMORA_ARTEFACT_DIR);
#else
    const QString folder =
        QString::fromStdString((lumora::testing_support::testTempRoot() / "artefacts").string());
#endif
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + fileName;
}

}  // namespace lumora::testing
