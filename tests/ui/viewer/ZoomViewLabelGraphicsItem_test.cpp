#include "ui/viewer/ZoomViewLabelGraphicsItem.h"

#include <gtest/gtest.h>

#include <QFontMetrics>

namespace lumora {
namespace {

TEST(ZoomViewLabel, PreviewTexts) {
    EXPECT_EQ(previewLabelText(true, -1), "Original");
    EXPECT_EQ(previewLabelText(false, -1), "Filtered");
    EXPECT_EQ(previewLabelText(true, 42), "42%");
    EXPECT_EQ(previewLabelText(false, 100), "100%");
}

TEST(ZoomViewLabel, RectangleFollowsCornerAndScale) {
    ZoomViewLabelGraphicsItem label;
    EXPECT_TRUE(label.font.bold());
    label.setText("G");
    const QFontMetrics metrics(label.font);
    const double w = metrics.horizontalAdvance("G") + 6;
    const double h = metrics.height() + 6;
    label.setAnchor(ZoomViewLabelGraphicsItem::bottomRight, QPointF(100, 50));
    EXPECT_EQ(label.boundingRect(), QRectF(100 - w, 50 - h, w, h));
    label.setScale(2.0);  // half as large in scene units at 200 %
    EXPECT_EQ(label.boundingRect(), QRectF(100 - w / 2, 50 - h / 2, w / 2, h / 2));
    label.setAnchor(ZoomViewLabelGraphicsItem::topLeft, QPointF(3, 4));
    EXPECT_EQ(label.boundingRect(), QRectF(3, 4, w / 2, h / 2));
    label.setAnchor(ZoomViewLabelGraphicsItem::topRight, QPointF(3, 4));
    EXPECT_EQ(label.boundingRect().topRight(), QPointF(3, 4));

    const QRectF widest = label.maximalPreviewLabelRect();
    for (const char* text : {"Original", "Filtered", "100%"}) {
        EXPECT_TRUE(widest.contains(label.textRect(text))) << text;
    }
}

}  // namespace
}  // namespace lumora
