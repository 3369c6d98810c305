#pragma once

#include <QPainter>
#include <QRectF>
#include <QSize>
#include <QString>
#include <functional>
#include <vector>

namespace lumora {

// The resource bundles the images are compiled into.
enum class ImageBundle { userInterface, userInterfaceExtra, windowIcons, productImages };

// One compiled-in image: its file name, pixel size, bundle and drawing.
struct IconSpec {
    QString fileName;
    QSize size;
    ImageBundle bundle;
    std::function<void(QPainter&, const QRectF&)> draw;
};

// Every image of every bundle, in the order the bundle files list them.
std::vector<IconSpec> iconCatalogue();

}  // namespace lumora
