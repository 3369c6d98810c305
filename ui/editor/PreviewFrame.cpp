#include "ui/editor/PreviewFrame.h"

#include <QImage>
#include <QPainter>
#include <algorithm>

#include "engine/image/Image.h"
#include "ui/viewer/BresenhamDrawer.h"

namespace lumora {

PreviewFrame::PreviewFrame(QWidget* parent) : QFrame(parent) {}

PreviewFrame::~PreviewFrame() = default;

void PreviewFrame::setImage(const Image* image) {
    if (image != nullptr && drawer_ && drawer_->image == image) {
        update();
        return;
    }
    if (image == nullptr && !drawer_) return;
    drawer_.reset(image != nullptr ? new BresenhamDrawer(image) : nullptr);
    update();
}

double PreviewFrame::fitZoom() const {
    const Image* image = drawer_ ? drawer_->image : nullptr;
    if (image == nullptr || image->width == 0 || image->height == 0) return 0.0;
    const double w = width() - 2 * frameWidth();
    const double h = height() - 2 * frameWidth();
    return std::min(std::min(w / double(image->width), 1.0),
                    std::min(h / double(image->height), 1.0));
}

QRect PreviewFrame::pictureRect() const {
    const double zoom = fitZoom();
    if (zoom <= 0) return QRect();
    const Image* image = drawer_->image;
    const int pictureWidth = int(double(image->width) * zoom);
    const int pictureHeight = int(double(image->height) * zoom);
    const int w = width() - 2 * frameWidth();
    const int h = height() - 2 * frameWidth();
    return QRect((w - pictureWidth) / 2 + frameWidth(), (h - pictureHeight) / 2 + frameWidth(),
                 pictureWidth, pictureHeight);
}

void PreviewFrame::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    const QRect target = pictureRect();
    if (target.isEmpty()) return;
    const Image* image = drawer_->image;
    QImage picture(target.size(), QImage::Format_RGB32);
    drawer_->draw(&picture, QRectF(0, 0, double(image->width), double(image->height)), fitZoom());
    QPainter painter(this);
    painter.drawImage(target.topLeft(), picture);
}

void PreviewFrame::mouseDoubleClickEvent(QMouseEvent*) {
    emit doubleClicked();
}

}  // namespace lumora
