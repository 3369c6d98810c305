#pragma once

#include <QRectF>

class QImage;

namespace lumora {

// Something that renders an image into a device at a zoom factor and reads
// out the values it shows at one image pixel.
class AbstractDrawer {
public:
    virtual ~AbstractDrawer() = default;
    // Fills the device (Format_RGB32) with the part `exposed` (image
    // coordinates) of the image at `zoom` device pixels per image pixel.
    virtual void draw(QImage* device, const QRectF& exposed, double zoom) = 0;
    // The values shown at image pixel (x, y), which the caller keeps inside
    // the image, on the 0..255 scale, and the sample type they come from.
    virtual void sampleAt(int x, int y, float& value0, float& value1, float& value2, float& value3,
                          int& sampleType) = 0;
};

}  // namespace lumora
