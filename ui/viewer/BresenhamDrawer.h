#pragma once

#include <QRect>
#include <cstdint>

#include "ui/viewer/AbstractDrawer.h"

namespace lumora {

class GrowingMemoryStack;
class Image;

// Renders a planar engine image into 32-bit display pixels at any zoom, for
// exactly the part being painted: samples are picked by integer Bresenham
// stepping (nearest lower sample), then the display mode, the level
// transform, an optional filtered overlay with its blend mask and the
// fourth-plane opacity are applied. The views set the fields directly; the
// drawer never owns an image.
class BresenhamDrawer : public AbstractDrawer {
public:
    // Without a stack the drawer makes its own scratch stack and owns it.
    explicit BresenhamDrawer(const Image* image, GrowingMemoryStack* stack = nullptr);
    ~BresenhamDrawer() override;
    BresenhamDrawer(const BresenhamDrawer&) = delete;
    BresenhamDrawer& operator=(const BresenhamDrawer&) = delete;

    void draw(QImage* device, const QRectF& exposed, double zoom) override;
    void sampleAt(int x, int y, float& value0, float& value1, float& value2, float& value3,
                  int& sampleType) override;

    // The overlay rectangle, cut to the mask rectangle when a mask with
    // pixels is set, and to the image and the overlay's own size; empty when
    // nothing of the overlay can be shown.
    QRect effectiveOverlayRect() const;
    // The overlay is set, shown and has a non-empty effective rectangle.
    bool showsOverlay() const;

    const Image* image;                     // its size sets the geometry of every image
    const Image* overlay = nullptr;         // filtered preview inside overlayRect
    const Image* componentImage = nullptr;  // frequency bands of modes 7-15
    const Image* auxiliaryImage = nullptr;  // bands of the preview, in the overlay's place
    const Image* mask = nullptr;            // blend mask of the overlay (plane 0)
    QRect maskRect;                         // where the mask lies; (0, 0, -1, -1) until set
    QRect overlayRect;                      // where the overlay lies; (0, 0, -1, -1) until set
    int displayMode = 0;
    uint32_t overlayHash = 0;  // content hash of the overlay when it was set
    float levelScale = 1.0f;
    float levelOffset = 0.0f;
    bool overlayShown = true;
    GrowingMemoryStack* stack;
    bool ownsStack;

private:
    bool maskHasPixels() const;
};

}  // namespace lumora
