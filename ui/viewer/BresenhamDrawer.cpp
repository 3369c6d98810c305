#include "ui/viewer/BresenhamDrawer.h"

#include <QImage>
#include <QtGlobal>
#include <algorithm>

#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/image/ColourModelConverter.h"
#include "engine/image/Image.h"
#include "ui/viewer/ApplicationStylist.h"
#include "ui/viewer/DrawerRowKernels.h"

namespace lumora {

namespace {

constexpr float kByteFraction = 0.003921569f;  // 1 / 255
constexpr uint32_t kOpaque = 0xFF000000u;
constexpr uint64_t kDrawerScratchTag = 0x44524157;  // "DRAW"

// One plane of an image that lies at (left, top) in source coordinates.
struct PlaneSource {
    const void* base = nullptr;  // null: the plane reads as 127
    SampleType type = stUInt8;
    int64_t rowLength = 0;
    int64_t left = 0;
    int64_t top = 0;

    const void* rowAt(int64_t sy) const {
        if (base == nullptr) return nullptr;
        return static_cast<const uint8_t*>(base) +
               (sy - top) * rowLength * bytesPerSampleTable[type];
    }
};

PlaneSource planeOf(const Image* image, int plane, int64_t left = 0, int64_t top = 0) {
    PlaneSource source;
    if (image == nullptr || image->allocated == 0 || image->planes[plane] == nullptr ||
        !isValidSampleType(image->sampleType)) {
        return source;
    }
    source.base = image->planes[plane];
    source.type = image->sampleType;
    source.rowLength = image->width;
    source.left = left;
    source.top = top;
    return source;
}

struct PlaneSet {
    PlaneSource planes[4];
    int count = 0;
    void add(const PlaneSource& plane) { planes[count++] = plane; }
};

bool sameSize(const Image* a, const Image* b) {
    return a->width == b->width && a->height == b->height;
}

bool hasPixels(const Image* image) {
    return image != nullptr && image->allocated != 0;
}

// Device columns of a draw: column i shows source column
// floor(W * (x0 + i) / ZW); columns that rounding puts past the zoomed width
// repeat the last source column.
struct ColumnGeometry {
    int64_t width;        // W
    int64_t zoomedWidth;  // ZW
    int64_t x0;
    int64_t deviceWidth;
    int64_t steppedCount;  // columns before the repeated last one
    RowStepping stepping;

    ColumnGeometry(int64_t w, int64_t zw, int64_t firstColumn, int64_t devW)
        : width(w), zoomedWidth(zw), x0(firstColumn), deviceWidth(devW) {
        steppedCount = std::clamp<int64_t>(zw - firstColumn, 0, devW);
        stepping = {w / zw, w % zw, zw};
    }

    RowCursor cursorAt(int64_t column) const {
        const int64_t product = width * (x0 + column);
        return {product / zoomedWidth, product % zoomedWidth};
    }

    // The first device column whose source column is at least `sourceColumn`.
    int64_t firstColumnReaching(int64_t sourceColumn) const {
        const int64_t product = sourceColumn * zoomedWidth;
        const int64_t first = (product + width - 1) / width - x0;
        return std::clamp<int64_t>(first, 0, deviceWidth);
    }
};

// Fills device columns [start, start + count) of `out` from one plane.
void readRun(const PlaneSource& plane, int64_t sy, int64_t start, int64_t count,
             const ColumnGeometry& columns, float* out) {
    if (count <= 0) return;
    const void* row = plane.rowAt(sy);
    const int64_t end = start + count;
    const int64_t steppedEnd = std::min(end, columns.steppedCount);
    if (start < steppedEnd) {
        RowCursor cursor = columns.cursorAt(start);
        cursor.index -= plane.left;
        resampleRow(plane.type, row, cursor, columns.stepping, out + start, steppedEnd - start);
    }
    const int64_t repeatStart = std::max(start, columns.steppedCount);
    if (repeatStart < end) {
        RowCursor cursor{columns.width - 1 - plane.left, 0};
        resampleRow(plane.type, row, cursor, RowStepping{}, out + repeatStart, end - repeatStart);
    }
}

// packRgbPixels for every pixel of the row: the vector routine does the
// groups of four, a padded group the rest, with the same formula.
void packRow(const float* p0, const float* p1, const float* p2, const float* alpha, uint32_t* out,
             float scale, float offset, float background, int64_t count) {
    const int64_t body = count - count % 4;
    packRgbPixels(p0, p1, p2, alpha, out, scale, offset, background, body);
    const int64_t tail = count - body;
    if (tail == 0) return;
    float t0[4] = {}, t1[4] = {}, t2[4] = {}, ta[4] = {};
    for (int64_t i = 0; i < tail; ++i) {
        t0[i] = p0[body + i];
        t1[i] = p1[body + i];
        t2[i] = p2[body + i];
        if (alpha != nullptr) ta[i] = alpha[body + i];
    }
    uint32_t packed[4];
    packRgbPixels(t0, t1, t2, alpha != nullptr ? ta : nullptr, packed, scale, offset, background,
                  4);
    std::copy(packed, packed + tail, out + body);
}

int validMode(int mode) {
    return mode >= 0 && mode <= 15 ? mode : 0;
}

bool isLumaChromaMode(int mode) {
    return mode >= 4 && mode <= 6;
}

}  // namespace

BresenhamDrawer::BresenhamDrawer(const Image* shownImage, GrowingMemoryStack* scratch)
    : image(shownImage), stack(scratch), ownsStack(scratch == nullptr) {
    if (ownsStack) stack = new GrowingMemoryStack;
}

BresenhamDrawer::~BresenhamDrawer() {
    if (ownsStack) delete stack;
}

bool BresenhamDrawer::maskHasPixels() const {
    return hasPixels(mask);
}

QRect BresenhamDrawer::effectiveOverlayRect() const {
    if (!hasPixels(image) || !hasPixels(overlay)) return QRect();
    const QRect imageRect(0, 0, int(image->width), int(image->height));
    QRect rect = overlayRect & imageRect &
                 QRect(overlayRect.topLeft(), QSize(int(overlay->width), int(overlay->height)));
    if (maskHasPixels()) {
        rect &= maskRect & QRect(maskRect.topLeft(), QSize(int(mask->width), int(mask->height)));
    }
    return rect;
}

bool BresenhamDrawer::showsOverlay() const {
    return overlayShown && !effectiveOverlayRect().isEmpty();
}

void BresenhamDrawer::draw(QImage* device, const QRectF& exposed, double zoom) {
    if (device == nullptr || device->isNull() || !hasPixels(image)) return;
    const int64_t W = image->width;
    const int64_t H = image->height;
    const int64_t devW = device->width();
    const int64_t devH = device->height();
    const int64_t ZW = qRound64(double(W) * zoom);
    const int64_t ZH = qRound64(double(H) * zoom);
    // An image under ten pixels at 5 % has no device pixel to draw.
    if (ZW <= 0 || ZH <= 0) return;
    const int64_t x0 = std::max<int64_t>(0, qRound64(exposed.x() * zoom));
    const int64_t y0 = std::max<int64_t>(0, qRound64(exposed.y() * zoom));
    const ColumnGeometry columns(W, ZW, x0, devW);

    // Planes by display mode: the source set outside the overlay, the
    // overlay set inside it.
    const int mode = validMode(displayMode);
    const bool grey = image->singleBuffer != 0;
    const QRect overlayArea = effectiveOverlayRect();
    const int64_t ovLeft = overlayRect.left();
    const int64_t ovTop = overlayRect.top();
    PlaneSet source;
    PlaneSet over;
    bool singleValue = true;
    if ((mode >= 1 && mode <= 3) || (grey && !(mode >= 7 && mode <= 9))) {
        const int plane = mode <= 1 ? 0 : (mode == 2 ? 1 : 2);
        source.add(planeOf(image, plane));
        over.add(planeOf(overlay, plane, ovLeft, ovTop));
    } else if (mode == 0 || isLumaChromaMode(mode)) {
        singleValue = false;
        for (int plane = 0; plane < 3; ++plane) {
            source.add(planeOf(image, plane));
            over.add(planeOf(overlay, plane, ovLeft, ovTop));
        }
    } else {
        const int band = (mode - 7) % 3;
        const bool componentFits = hasPixels(componentImage) && sameSize(componentImage, image);
        const bool auxiliaryFits =
            hasPixels(auxiliaryImage) && hasPixels(overlay) && sameSize(auxiliaryImage, overlay);
        source.add(componentFits ? planeOf(componentImage, band) : PlaneSource());
        over.add(auxiliaryFits ? planeOf(auxiliaryImage, band, ovLeft, ovTop) : PlaneSource());
    }
    const bool withOpacity = image->planes[3] != nullptr;
    if (withOpacity) {
        source.add(planeOf(image, 3));
        // An overlay without opacity of its own takes the source's.
        over.add(overlay != nullptr && overlay->planes[3] != nullptr
                     ? planeOf(overlay, 3, ovLeft, ovTop)
                     : planeOf(image, 3));
    }

    int64_t runStart = 0;
    int64_t runEnd = 0;
    bool overlayVisible = overlayShown && !overlayArea.isEmpty();
    if (overlayVisible) {
        runStart = columns.firstColumnReaching(overlayArea.left());
        runEnd = overlayArea.right() >= W - 1
                     ? devW
                     : columns.firstColumnReaching(overlayArea.right() + 1);
        overlayVisible = runStart < runEnd;
    }
    const bool blendWithMask = overlayVisible && maskHasPixels();
    const PlaneSource maskPlane = planeOf(mask, 0, maskRect.left(), maskRect.top());

    // Scratch rows: one per plane, three for the luma and colour
    // differences, and with a mask one more per plane and the mask's.
    const int planeCount = source.count;
    const int64_t rowCount =
        planeCount + (isLumaChromaMode(mode) ? 3 : 0) + (blendWithMask ? planeCount + 1 : 0);
    float* scratch = nullptr;
    MemoryStackFrame frame(stack);
    frame.push(kDrawerScratchTag, {HostPart(scratch, rowCount * devW * int64_t(sizeof(float)))});
    float* rows[4] = {};
    float* converted[3] = {};
    float* sourceCopy[4] = {};
    float* maskRow = nullptr;
    float* next = scratch;
    for (int p = 0; p < planeCount; ++p, next += devW) rows[p] = next;
    if (isLumaChromaMode(mode)) {
        for (float*& row : converted) {
            row = next;
            next += devW;
        }
    }
    if (blendWithMask) {
        for (int p = 0; p < planeCount; ++p, next += devW) sourceCopy[p] = next;
        maskRow = next;
    }

    const float scale = levelScale;
    const float offset = levelOffset;
    const ApplicationStylist* stylist = ApplicationStylist::instance();
    const float background = float(stylist != nullptr ? stylist->maskBackgroundLevel() : 255);
    int64_t sy = H * y0 / ZH;
    int64_t rowError = H * y0 % ZH;
    for (int64_t j = 0; j < devH; ++j) {
        const int64_t row = std::min(sy, H - 1);
        const bool overlayRow =
            overlayVisible && row >= overlayArea.top() && row <= overlayArea.bottom();
        for (int p = 0; p < planeCount; ++p) {
            if (!overlayRow) {
                readRun(source.planes[p], row, 0, devW, columns, rows[p]);
                continue;
            }
            readRun(source.planes[p], row, 0, runStart, columns, rows[p]);
            readRun(over.planes[p], row, runStart, runEnd - runStart, columns, rows[p]);
            readRun(source.planes[p], row, runEnd, devW - runEnd, columns, rows[p]);
            if (blendWithMask) {
                readRun(source.planes[p], row, runStart, runEnd - runStart, columns, sourceCopy[p]);
            }
        }
        if (overlayRow && blendWithMask) {
            readRun(maskPlane, row, runStart, runEnd - runStart, columns, maskRow);
            for (int p = 0; p < planeCount; ++p) {
                for (int64_t i = runStart; i < runEnd; ++i) {
                    const float m = maskRow[i];
                    rows[p][i] = ((255.0f - m) * sourceCopy[p][i] + m * rows[p][i]) * kByteFraction;
                }
            }
        }

        auto* out = reinterpret_cast<uint32_t*>(device->scanLine(int(j)));
        const float* opacity = withOpacity ? rows[planeCount - 1] : nullptr;
        if (!singleValue && mode == 0) {
            packRow(rows[0], rows[1], rows[2], opacity, out, scale, offset, background, devW);
        } else {
            const float* value = rows[0];
            if (isLumaChromaMode(mode)) {
                const float* green = singleValue ? rows[0] : rows[1];
                const float* blue = singleValue ? rows[0] : rows[2];
                rgbToLumaChroma601(rows[0], green, blue, converted[0], converted[1], converted[2],
                                   devW);
                value = converted[mode - 4];
            }
            packRow(value, value, value, opacity, out, scale, offset, background, devW);
            for (int64_t i = 0; i < devW; ++i) out[i] |= kOpaque;
        }

        rowError += H;
        while (rowError >= ZH) {
            rowError -= ZH;
            ++sy;
        }
    }
}

void BresenhamDrawer::sampleAt(int x, int y, float& value0, float& value1, float& value2,
                               float& value3, int& sampleType) {
    float values[4] = {0, 0, 0, 255};
    const QRect overlayArea = effectiveOverlayRect();
    if (overlayShown && overlayArea.contains(x, y)) {
        overlay->samplePixel(x - overlayRect.left(), y - overlayRect.top(), &values[0], &values[1],
                             &values[2], &values[3]);
        sampleType = overlay->sampleType;
        if (maskHasPixels()) {
            float m = 0;
            float unused[3];
            mask->samplePixel(x - maskRect.left(), y - maskRect.top(), &m, &unused[0], &unused[1],
                              &unused[2]);
            if (m < 255.0f) {
                float source[4];
                image->samplePixel(x, y, &source[0], &source[1], &source[2], &source[3]);
                if (m <= 0.0f) {
                    std::copy(source, source + 4, values);
                    sampleType = image->sampleType;
                } else {
                    for (int k = 0; k < 4; ++k) {
                        values[k] = (m * values[k] + (255.0f - m) * source[k]) * kByteFraction;
                        if (sampleType == stUInt8) values[k] = float(qRound(values[k]));
                    }
                }
            }
        }
    } else {
        image->samplePixel(x, y, &values[0], &values[1], &values[2], &values[3]);
        sampleType = image->sampleType;
    }
    value0 = values[0];
    value1 = values[1];
    value2 = values[2];
    value3 = values[3];
}

}  // namespace lumora
