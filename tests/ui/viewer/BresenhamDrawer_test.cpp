// The drawer's pixels against a plain per-pixel loop written from the rules
// of the display: nearest-lower sampling, display modes, level transform,
// overlay with blend mask and fourth-plane opacity.

#include "ui/viewer/BresenhamDrawer.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>

#include "engine/image/Image.h"
#include "ui/viewer/ApplicationStylist.h"
#include "ui/viewer/ZoomFactors.h"

namespace lumora {
namespace {

constexpr uint32_t kUntouched = 0x00123456;

// Sample values spread over the whole range of the type; float samples
// reach below 0 and above 255 so that clamping shows.
std::unique_ptr<Image> makeImage(int width, int height, SampleType type, bool grey,
                                 bool fourthPlane, uint32_t seed) {
    auto image = std::make_unique<Image>();
    EXPECT_TRUE(image->create(width, height, type, grey, fourthPlane, true));
    std::mt19937 random(seed);
    const int planes[] = {0, 1, 2, 3};
    for (int plane : planes) {
        if (image->planes[plane] == nullptr) continue;
        if (plane > 0 && grey && plane < 3) continue;  // one buffer behind planes 0-2
        for (int64_t i = 0; i < int64_t(width) * height; ++i) {
            switch (type) {
                case stUInt8:
                    static_cast<uint8_t*>(image->planes[plane])[i] = uint8_t(random() % 256);
                    break;
                case stUInt16:
                    static_cast<uint16_t*>(image->planes[plane])[i] = uint16_t(random() % 65536);
                    break;
                case stFloat:
                    static_cast<float*>(image->planes[plane])[i] =
                        float(int(random() % 2900) - 100) * 0.1f;
                    break;
            }
        }
    }
    image->computeContentHash();
    return image;
}

float sampleOf(const Image& image, int plane, int x, int y) {
    const int64_t i = int64_t(y) * image.width + x;
    switch (image.sampleType) {
        case stUInt8:
            return static_cast<const uint8_t*>(image.planes[plane])[i];
        case stUInt16:
            return static_cast<const uint16_t*>(image.planes[plane])[i] * 0.0038910506f;
        default:
            return static_cast<const float*>(image.planes[plane])[i];
    }
}

uint32_t toByte(float v) {
    const float clamped = v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v);
    return uint32_t(std::nearbyint(clamped));  // ties to even
}

// Everything one draw depends on.
struct Scene {
    const Image* image = nullptr;
    const Image* overlay = nullptr;
    const Image* component = nullptr;
    const Image* auxiliary = nullptr;
    const Image* mask = nullptr;
    QRect overlayRect;
    QRect maskRect;
    int mode = 0;
    float scale = 1.0f;
    float offset = 0.0f;
    bool overlayShown = true;

    void apply(BresenhamDrawer& drawer) const {
        drawer.overlay = overlay;
        drawer.componentImage = component;
        drawer.auxiliaryImage = auxiliary;
        drawer.mask = mask;
        drawer.overlayRect = overlayRect;
        drawer.maskRect = maskRect;
        drawer.displayMode = mode;
        drawer.levelScale = scale;
        drawer.levelOffset = offset;
        drawer.overlayShown = overlayShown;
    }
};

float background() {
    const ApplicationStylist* stylist = ApplicationStylist::instance();
    return float(stylist != nullptr ? stylist->maskBackgroundLevel() : 255);
}

// The value of one plane as shown at source pixel (sx, sy), before the
// display conversion. `plane` 0-2 are colour planes, 3 the fourth plane.
float shownValue(const Scene& s, int plane, int sx, int sy) {
    const int m = s.mode;
    const bool grey = s.image->singleBuffer != 0;
    QRect area;
    if (s.overlay != nullptr && s.overlayShown) {
        area = s.overlayRect & QRect(0, 0, int(s.image->width), int(s.image->height)) &
               QRect(s.overlayRect.topLeft(), QSize(int(s.overlay->width), int(s.overlay->height)));
        if (s.mask != nullptr) {
            area &= s.maskRect &
                    QRect(s.maskRect.topLeft(), QSize(int(s.mask->width), int(s.mask->height)));
        }
    }
    const bool inOverlay = area.contains(sx, sy);
    const int ox = sx - s.overlayRect.left();
    const int oy = sy - s.overlayRect.top();

    auto read = [&](bool fromOverlay) -> float {
        if (plane == 3) {
            if (fromOverlay && s.overlay->planes[3] != nullptr)
                return sampleOf(*s.overlay, 3, ox, oy);
            return sampleOf(*s.image, 3, sx, sy);
        }
        if (m >= 7 && !(grey && m >= 10)) {
            const int band = (m - 7) % 3;
            const Image* bands = fromOverlay ? s.auxiliary : s.component;
            if (bands == nullptr) return 127.0f;
            return fromOverlay ? sampleOf(*bands, band, ox, oy) : sampleOf(*bands, band, sx, sy);
        }
        return fromOverlay ? sampleOf(*s.overlay, plane, ox, oy)
                           : sampleOf(*s.image, plane, sx, sy);
    };
    const float source = read(false);
    if (!inOverlay) return source;
    const float filtered = read(true);
    if (s.mask == nullptr) return filtered;
    const float w = sampleOf(*s.mask, 0, sx - s.maskRect.left(), sy - s.maskRect.top());
    return ((255.0f - w) * source + w * filtered) * 0.003921569f;
}

uint32_t referencePixel(const Scene& s, int sx, int sy) {
    const int m = s.mode;
    const bool grey = s.image->singleBuffer != 0;
    const bool opacity = s.image->planes[3] != nullptr;
    const float alpha = opacity ? shownValue(s, 3, sx, sy) * 0.003921569f : 1.0f;
    auto finish = [&](float v) {
        float x = s.scale * v + s.offset;
        // Evaluated in the order of the engine's packing routine, which the
        // drawer uses: the two spellings of the blend differ in the last bit.
        if (opacity) x = x * alpha + (background() - alpha * background());
        return toByte(x);
    };
    if (m == 0 && !grey) {
        return finish(shownValue(s, 0, sx, sy)) << 16 | finish(shownValue(s, 1, sx, sy)) << 8 |
               finish(shownValue(s, 2, sx, sy));
    }
    float v = 0;
    if (m >= 4 && m <= 6) {
        const float r = shownValue(s, grey ? 2 : 0, sx, sy);
        const float g = grey ? r : shownValue(s, 1, sx, sy);
        const float b = grey ? r : shownValue(s, 2, sx, sy);
        const float y = 0.2989f * r + 0.5866f * g + 0.1145f * b;
        v = m == 4 ? y : (m == 5 ? (r - y) * 0.71316504f + 127.5f : (b - y) * 0.56465274f + 127.5f);
    } else if (m >= 7 && !(grey && m >= 10)) {
        v = shownValue(s, 0, sx, sy);  // the band plane
    } else {
        v = shownValue(s, m <= 1 ? 0 : (m == 2 ? 1 : 2), sx, sy);
    }
    return finish(v) * 0x010101u;
}

// Draws the part starting at device pixel (x0, y0) of the image zoomed by
// `zoom` into a device of devW x devH and compares every pixel.
void expectDrawMatches(const Scene& s, double zoom, int x0, int y0, int devW, int devH,
                       const std::string& what) {
    BresenhamDrawer drawer(s.image);
    s.apply(drawer);
    QImage device(devW, devH, QImage::Format_RGB32);
    device.fill(kUntouched);
    drawer.draw(&device, QRectF(x0 / zoom, y0 / zoom, devW / zoom, devH / zoom), zoom);
    const int64_t W = s.image->width;
    const int64_t H = s.image->height;
    const int64_t ZW = std::llround(W * zoom);
    const int64_t ZH = std::llround(H * zoom);
    int mismatches = 0;
    for (int j = 0; j < devH && mismatches < 3; ++j) {
        const int sy = int(std::min<int64_t>(H * (y0 + j) / ZH, H - 1));
        const auto* row = reinterpret_cast<const uint32_t*>(device.constScanLine(j));
        for (int i = 0; i < devW && mismatches < 3; ++i) {
            const int sx = int(std::min<int64_t>(W * (x0 + i) / ZW, W - 1));
            const uint32_t expected = referencePixel(s, sx, sy);
            if ((row[i] & 0xFFFFFF) != expected) {
                ADD_FAILURE() << what << ": device (" << i << ", " << j << ") source (" << sx
                              << ", " << sy << ") got " << std::hex << (row[i] & 0xFFFFFF)
                              << " expected " << expected;
                ++mismatches;
            }
        }
    }
}

struct ImageSet {
    std::unique_ptr<Image> image, overlay, component, auxiliary, mask;
};

// A 23 x 17 image with a 9 x 7 overlay at (6, 5) and a mask over it whose
// rows hold 0, 128 and 255 in turn.
ImageSet makeSet(SampleType type, bool grey, bool fourthPlane, uint32_t seed) {
    ImageSet set;
    set.image = makeImage(23, 17, type, grey, fourthPlane, seed);
    set.overlay = makeImage(9, 7, type, grey, fourthPlane && (seed % 2 == 0), seed + 1);
    set.component = makeImage(23, 17, stFloat, false, false, seed + 2);
    set.auxiliary = makeImage(9, 7, stFloat, false, false, seed + 3);
    set.mask = makeImage(9, 7, stUInt8, true, false, seed + 4);
    auto* m = static_cast<uint8_t*>(set.mask->planes[0]);
    const uint8_t levels[] = {0, 128, 255};
    for (int i = 0; i < 9 * 7; ++i) m[i] = levels[(i / 9 + i) % 3];
    return set;
}

TEST(BresenhamDrawer, MatchesThePerPixelRulesForEveryZoomTypeAndMode) {
    const SampleType types[] = {stUInt8, stUInt16, stFloat};
    for (SampleType type : types) {
        for (bool grey : {false, true}) {
            for (bool fourthPlane : {false, true}) {
                const ImageSet set = makeSet(type, grey, fourthPlane, 7 + type * 4 + grey * 2);
                for (int mode = 0; mode < kDisplayModeCount; ++mode) {
                    for (int zoomIndex = 0; zoomIndex < kZoomFactorCount; ++zoomIndex) {
                        const double zoom = zoomFactorByIndex(zoomIndex);
                        Scene s;
                        s.image = set.image.get();
                        s.overlay = set.overlay.get();
                        s.component = set.component.get();
                        s.auxiliary = set.auxiliary.get();
                        s.overlayRect = QRect(6, 5, 9, 7);
                        s.mode = mode;
                        // With and without the mask, and a level transform
                        // that pushes values past both ends.
                        if (zoomIndex % 2 == 1) {
                            s.mask = set.mask.get();
                            s.maskRect = QRect(6, 5, 9, 7);
                        }
                        if (zoomIndex % 3 == 0) {
                            s.scale = 1.7f;
                            s.offset = -60.0f;
                        }
                        const int ZW = int(std::lround(23 * zoom));
                        const int ZH = int(std::lround(17 * zoom));
                        const std::string what =
                            "type " + std::to_string(type) + " grey " + std::to_string(grey) +
                            " opacity " + std::to_string(fourthPlane) + " mode " +
                            std::to_string(mode) + " zoom " + std::to_string(zoom);
                        expectDrawMatches(s, zoom, 0, 0, ZW, ZH, what + " whole");
                        // A part inside, and one column and row more than
                        // the zoomed image has, as rounding can ask for.
                        const int x0 = ZW / 3;
                        const int y0 = ZH / 4;
                        expectDrawMatches(s, zoom, x0, y0, ZW - x0 + 1, ZH - y0 + 1,
                                          what + " part");
                    }
                }
            }
        }
    }
}

TEST(BresenhamDrawer, SamplesByFloorAtZoomOneHalfAndTwo) {
    auto image = makeImage(8, 4, stUInt8, true, false, 3);
    auto* samples = static_cast<uint8_t*>(image->planes[0]);
    for (int i = 0; i < 32; ++i) samples[i] = uint8_t(i * 7);
    BresenhamDrawer drawer(image.get());
    struct Case {
        double zoom;
        int devW, devH;
        int (*column)(int);
    };
    const Case cases[] = {
        {1.0, 8, 4, [](int i) { return i; }},
        {0.5, 4, 2, [](int i) { return 2 * i; }},
        {2.0, 16, 8, [](int i) { return i / 2; }},
    };
    for (const Case& c : cases) {
        QImage device(c.devW, c.devH, QImage::Format_RGB32);
        drawer.draw(&device, QRectF(0, 0, 8, 4), c.zoom);
        for (int j = 0; j < c.devH; ++j) {
            for (int i = 0; i < c.devW; ++i) {
                const uint32_t v = samples[c.column(j) * 8 + c.column(i)];
                EXPECT_EQ(device.pixel(i, j), 0xFF000000u | v * 0x010101u)
                    << "zoom " << c.zoom << " at " << i << ", " << j;
            }
        }
    }
}

TEST(BresenhamDrawer, RoundsHalvesToEvenAndClamps) {
    auto image = makeImage(4, 1, stFloat, true, false, 1);
    const float values[] = {127.5f, 126.5f, 300.0f, -4.0f};
    std::memcpy(image->planes[0], values, sizeof values);
    BresenhamDrawer drawer(image.get());
    QImage device(4, 1, QImage::Format_RGB32);
    drawer.draw(&device, QRectF(0, 0, 4, 1), 1.0);
    const uint32_t expected[] = {128, 126, 255, 0};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(device.pixel(i, 0) & 0xFF, expected[i]) << i;
}

TEST(BresenhamDrawer, FourthPlaneBlendsTowardsTheMaskBackground) {
    auto image = makeImage(3, 1, stUInt8, false, true, 1);
    for (int p = 0; p < 3; ++p) std::memset(image->planes[p], 40, 3);
    const uint8_t opacity[] = {0, 255, 51};
    std::memcpy(image->planes[3], opacity, 3);
    BresenhamDrawer drawer(image.get());
    QImage device(3, 1, QImage::Format_RGB32);
    drawer.draw(&device, QRectF(0, 0, 3, 1), 1.0);
    const uint32_t bg = uint32_t(background());
    EXPECT_EQ(device.pixel(0, 0) & 0xFFFFFF, bg * 0x010101u);
    EXPECT_EQ(device.pixel(1, 0) & 0xFFFFFF, 40u * 0x010101u);
    EXPECT_EQ(device.pixel(2, 0) & 0xFFFFFF, toByte(40 * 0.2f + 0.8f * bg) * 0x010101u);
}

TEST(BresenhamDrawer, TinyZoomedSizesDrawNothing) {
    auto image = makeImage(9, 30, stUInt8, false, false, 1);
    BresenhamDrawer drawer(image.get());
    QImage device(2, 2, QImage::Format_RGB32);
    device.fill(kUntouched);
    drawer.draw(&device, QRectF(0, 0, 9, 30), 0.05);  // 9 x 0.05 rounds to 0
    EXPECT_EQ(device.pixel(0, 0) & 0xFFFFFF, kUntouched);
}

TEST(BresenhamDrawer, OverlayAndMaskRectanglesAreCutToTheirImages) {
    // An overlay rectangle larger than the overlay and reaching past the
    // image: only the overlay's own pixels inside the image are read.
    const ImageSet set = makeSet(stUInt8, false, false, 11);
    Scene s;
    s.image = set.image.get();
    s.overlay = set.overlay.get();
    s.overlayRect = QRect(18, 12, 40, 40);
    expectDrawMatches(s, 1.0, 0, 0, 23, 17, "overlay past the image");
    s.mask = set.mask.get();
    s.maskRect = QRect(18, 12, 200, 200);
    expectDrawMatches(s, 2.0, 0, 0, 46, 34, "mask rectangle past the image");
    BresenhamDrawer drawer(s.image);
    s.apply(drawer);
    EXPECT_EQ(drawer.effectiveOverlayRect(), QRect(18, 12, 5, 5));
}

TEST(BresenhamDrawer, OverlayOutsideTheExposedPartOrHiddenDrawsTheSource) {
    const ImageSet set = makeSet(stUInt16, false, false, 5);
    Scene s;
    s.image = set.image.get();
    s.overlay = set.overlay.get();
    s.overlayRect = QRect(0, 0, 9, 7);
    expectDrawMatches(s, 2.0, 30, 20, 16, 14, "exposed right of the overlay");
    s.overlayShown = false;
    expectDrawMatches(s, 1.0, 0, 0, 23, 17, "overlay hidden");
}

TEST(BresenhamDrawer, SampleAtReadsOverlayMaskAndSource) {
    auto image = makeImage(8, 8, stUInt8, false, false, 1);
    auto overlay = makeImage(4, 4, stUInt8, false, false, 2);
    auto mask = makeImage(4, 4, stUInt8, true, false, 3);
    for (int p = 0; p < 3; ++p) {
        std::memset(image->planes[p], 10, 64);
        std::memset(overlay->planes[p], 201, 16);
    }
    auto* m = static_cast<uint8_t*>(mask->planes[0]);
    m[0] = 0;
    m[1] = 128;
    m[2] = 255;
    BresenhamDrawer drawer(image.get());
    drawer.overlay = overlay.get();
    drawer.overlayRect = QRect(2, 2, 4, 4);
    float v[4];
    int type = -1;
    drawer.sampleAt(3, 3, v[0], v[1], v[2], v[3], type);
    EXPECT_EQ(v[0], 201.0f);
    EXPECT_EQ(v[3], 255.0f);
    drawer.sampleAt(1, 1, v[0], v[1], v[2], v[3], type);
    EXPECT_EQ(v[0], 10.0f);

    drawer.mask = mask.get();
    drawer.maskRect = QRect(2, 2, 4, 4);
    drawer.sampleAt(2, 2, v[0], v[1], v[2], v[3], type);
    EXPECT_EQ(v[0], 10.0f);
    drawer.sampleAt(3, 2, v[0], v[1], v[2], v[3], type);
    EXPECT_EQ(v[0], float(qRound((128 * 201 + 127 * 10) * 0.003921569f)));
    drawer.sampleAt(4, 2, v[0], v[1], v[2], v[3], type);
    EXPECT_EQ(v[0], 201.0f);

    drawer.overlayShown = false;
    drawer.sampleAt(4, 2, v[0], v[1], v[2], v[3], type);
    EXPECT_EQ(v[0], 10.0f);
    EXPECT_EQ(type, int(stUInt8));
}

}  // namespace
}  // namespace lumora
