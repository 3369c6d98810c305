// Screenshots of linked zoomable views for review, in both themes.

#include <gtest/gtest.h>

#include <QApplication>
#include <QGridLayout>
#include <QPixmap>
#include <QScrollBar>

#include "tests/ui/viewer/support/TestImages.h"
#include "ui/viewer/ApplicationStylist.h"
#include "ui/viewer/ZoomView.h"
#include "ui/viewer/ZoomViewLabelGraphicsItem.h"

namespace lumora {
namespace {

using testing::artefactFile;

// Four views in a 2 x 2 grid, each linked to the others; the first one is
// given the image and the others take it through their links.
class FourViews : public QWidget {
public:
    FourViews() {
        auto* grid = new QGridLayout(this);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setSpacing(2);
        const int modes[] = {0, 2, 1, 3};
        for (int i = 0; i < 4; ++i) {
            views[i] = new ZoomView(this);
            views[i]->setViewMode(modes[i]);
            grid->addWidget(views[i], i / 2, i % 2);
        }
        // As on a page: every view's list holds all four, itself included.
        for (ZoomView* view : views) {
            for (ZoomView* other : views) view->links.push_back({other, true, false, false});
        }
        resize(722, 482);
    }
    ZoomView* views[4] = {};
};

void settle() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

void shoot(QWidget& widget, const QString& name) {
    settle();
    const QPixmap shot = widget.grab();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(artefactFile(name))) << name.toStdString();
}

TEST(ZoomViewScreens, LinkedViewsAtFitOneHundredAndFourHundredPercentInBothThemes) {
    auto* stylist = new ApplicationStylist(qApp);
    auto picture = testing::makePicture(480, 320);
    for (const QString& theme : {QStringLiteral("normal"), QStringLiteral("reduced")}) {
        if (theme == "reduced") stylist->applyReducedBrightnessTheme(0.2f);
        FourViews grid;
        grid.show();
        settle();
        ZoomView* main = grid.views[0];
        main->setSrcImage(picture.get(), nullptr, QRect());
        for (ZoomView* view : grid.views) ASSERT_TRUE(view->hasImage());

        main->zoomFit(true);
        for (ZoomView* view : grid.views) EXPECT_EQ(view->zoomIndex, main->zoomIndex);
        shoot(grid, "zoomview-linked-fit-" + theme + ".png");

        main->changeZoom(8);
        main->scrollVisibleAreaTo(QPoint(120, 80));
        shoot(grid, "zoomview-linked-100-" + theme + ".png");

        main->changeZoom(11);
        main->scrollVisibleAreaTo(QPoint(200, 130));
        for (ZoomView* view : grid.views) {
            EXPECT_EQ(view->horizontalScrollBar()->value(), main->horizontalScrollBar()->value());
        }
        shoot(grid, "zoomview-linked-400-" + theme + ".png");

        ZoomView pending;
        pending.resize(360, 240);
        pending.setViewMode(7);
        pending.setSrcImage(picture.get(), nullptr, QRect());
        pending.show();
        pending.zoomFit(true);
        EXPECT_EQ(pending.channelLabel->text, "Updating...");
        shoot(pending, "zoomview-updating-" + theme + ".png");
    }
    stylist->applyNormalTheme();
    delete stylist;
}

}  // namespace
}  // namespace lumora
