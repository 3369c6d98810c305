#include "ui/viewer/HintGraphicsItem.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QStyleOptionGraphicsItem>

#include "tests/ui/viewer/support/TestImages.h"

namespace lumora {
namespace {

const QRgb kPaper = qRgb(255, 255, 255);
const QRgb kOutline = qRgb(255, 0, 0);
const QRgb kInner = qRgb(0, 0, 255);

// Paints the item at zoom `scale` with the image origin at device (8, 8).
QImage paintAt(HintGraphicsItem& item, double scale) {
    QImage device(80, 80, QImage::Format_RGB32);
    device.fill(kPaper);
    QPainter painter(&device);
    painter.translate(8, 8);
    painter.scale(scale, scale);
    QStyleOptionGraphicsItem option;
    item.paint(&painter, &option, nullptr);
    return device;
}

struct OutlinedTen : HintGraphicsItem {
    OutlinedTen() {
        setTargetRect(QRect(0, 0, 10, 10));
        setPen(QPen(QColor(kOutline), 1));
        setScale(4.0);
    }
};

TEST(HintGraphicsItem, OutlineSurroundsTheZoomedRectangleInDevicePixels) {
    OutlinedTen item;
    const QImage image = paintAt(item, 4.0);
    // Target device pixels 8..47; the outline just outside them.
    EXPECT_EQ(image.pixel(8 - 1, 20), kOutline);
    EXPECT_EQ(image.pixel(8 + 40, 20), kOutline);
    EXPECT_EQ(image.pixel(20, 8 - 1), kOutline);
    EXPECT_EQ(image.pixel(20, 8 + 40), kOutline);
    EXPECT_EQ(image.pixel(8, 20), kPaper);
    EXPECT_EQ(image.pixel(8 + 39, 20), kPaper);
    EXPECT_EQ(image.pixel(8 - 2, 20), kPaper);
}

TEST(HintGraphicsItem, InnerLinesMoveTheOutlineOutAndFlankIt) {
    OutlinedTen item;
    item.setPen(QPen(QColor(kOutline), 2));
    item.setInnerLineColor(QColor(kInner));
    item.setInnerLineVisible(true);
    const QImage image = paintAt(item, 4.0);
    EXPECT_EQ(image.pixel(8 - 1, 20), kInner);  // one pixel outside
    EXPECT_EQ(image.pixel(8 - 2, 20), kOutline);
    EXPECT_EQ(image.pixel(8 - 3, 20), kOutline);
    EXPECT_EQ(image.pixel(8 - 4, 20), kInner);  // pw + 2 pixels outside
    EXPECT_EQ(image.pixel(8 + 40, 20), kInner);
    EXPECT_EQ(image.pixel(8 + 43, 20), kInner);
}

TEST(HintGraphicsItem, CalloutIsCentredAndWidensTheBounds) {
    OutlinedTen item;
    item.setText("A warning much wider than the area\n");
    item.setCalloutShown(true);
    const QFontMetrics metrics(item.font);
    const double wide = metrics.horizontalAdvance("A warning much wider than the area") / 4.0;
    const QRectF bounds = item.boundingRect();
    EXPECT_DOUBLE_EQ(bounds.width(), wide);
    EXPECT_DOUBLE_EQ(bounds.center().x(), 5.0);
    // Two lines reserved, the second empty.
    EXPECT_DOUBLE_EQ(bounds.height(), 10 + 2 * 0.25 + 2 * metrics.height() / 4.0);

    item.setText(QString());
    EXPECT_DOUBLE_EQ(item.boundingRect().height(), 10 + 2 * 0.25 + metrics.height() / 4.0);
}

TEST(HintGraphicsItem, UnchangedScaleOrInnerLineStateIsNoChange) {
    QGraphicsScene scene;
    auto* item = new OutlinedTen;
    scene.addItem(item);
    const QRectF before = item->boundingRect();
    item->setScale(4.0);
    item->setInnerLineVisible(false);
    EXPECT_EQ(item->boundingRect(), before);
    item->setScale(2.0);
    EXPECT_DOUBLE_EQ(item->boundingRect().left(), -0.5);
}

TEST(HintGraphicsItem, ScreenshotWithCalloutAtZoomFour) {
    QGraphicsScene scene;
    QImage backdrop(120, 80, QImage::Format_RGB32);
    backdrop.fill(qRgb(90, 110, 130));
    scene.addPixmap(QPixmap::fromImage(backdrop));
    auto* item = new HintGraphicsItem;
    item->setTargetRect(QRect(30, 10, 16, 16));
    item->setPen(QPen(QColor(255, 210, 0), 2));
    item->setInnerLineColor(Qt::black);
    item->setInnerLineVisible(true);
    item->setText("Area is not uniform\nin channels: Cr, Cb");
    item->setTextColor(Qt::black);
    item->setCalloutBrush(QColor(255, 255, 200));
    item->setCalloutShown(true);
    item->setScale(4.0);
    scene.addItem(item);
    QGraphicsView view(&scene);
    view.setFrameShape(QFrame::NoFrame);
    view.scale(4.0, 4.0);
    view.resize(480, 320);
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.show();
    EXPECT_TRUE(view.grab().save(testing::artefactFile("hint-callout-zoom4.png")));
}

}  // namespace
}  // namespace lumora
