#include "ui/editor/SidePanelScrollArea.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

#include "app/PXTask.h"
#include "tests/ui/editor/support/EditorTestSupport.h"
#include "ui/editor/FiltrationTaskEditorForm.h"

namespace lumora {
namespace {

// A window with a text field and, beside it, a fixed-width column holding
// a panel of many fields in the scroll area, as the pages hold theirs.
class SidePanelScrollAreaTest : public ::testing::Test {
protected:
    SidePanelScrollAreaTest() : environment_("SidePanelScrollArea") {
        auto* row = new QHBoxLayout(&window_);
        outside_ = new QLineEdit(&window_);
        row->addWidget(outside_);
        column_ = new QWidget(&window_);
        column_->setFixedWidth(250);
        row->addWidget(column_);
        area_ = new SidePanelScrollArea(column_);
        panel_ = new QWidget;
        auto* fields = new QVBoxLayout(panel_);
        for (int i = 0; i < 20; ++i) fields->addWidget(new QLineEdit(panel_));
        area_->setPanels({panel_});
        auto* inner = new QVBoxLayout(area_->widget());
        inner->setContentsMargins(0, 0, 0, 0);
        inner->addWidget(panel_);
    }

    void showWithHeight(int height) {
        window_.resize(600, height);
        window_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
        QApplication::processEvents();
    }

    testing::EditorEnvironment environment_;
    QWidget window_;
    QLineEdit* outside_ = nullptr;
    QWidget* column_ = nullptr;
    SidePanelScrollArea* area_ = nullptr;
    QWidget* panel_ = nullptr;
};

// Tall enough, the panel shows whole, without a bar; the window's size hint
// asks for the height of the tallest panel the area may hold, shown or not.
TEST_F(SidePanelScrollAreaTest, ATallWindowShowsThePanelWhole) {
    QWidget taller;
    taller.setMinimumHeight(panel_->minimumSizeHint().height() + 80);
    area_->setPanels({panel_, &taller});
    EXPECT_GE(area_->sizeHint().height(), taller.minimumHeight());
    area_->setPanels({panel_});
    EXPECT_GE(area_->sizeHint().height(), panel_->minimumSizeHint().height());
    showWithHeight(window_.sizeHint().height());
    EXPECT_FALSE(area_->verticalScrollBar()->isVisible());
    EXPECT_EQ(column_->width(), 250);
    EXPECT_EQ(panel_->height(), area_->viewport()->height());
}

// A short window scrolls the panel and widens the column by the bar, so
// that the panel keeps its width; taller again, the column narrows back.
TEST_F(SidePanelScrollAreaTest, AShortWindowScrollsThePanelAtItsWidth) {
    showWithHeight(200);
    const QScrollBar* bar = area_->verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    EXPECT_EQ(column_->width(), 250 + bar->width());
    EXPECT_EQ(panel_->width(), 250);
    EXPECT_GE(panel_->height(), panel_->minimumSizeHint().height());
    window_.resize(600, window_.sizeHint().height() + 50);
    QApplication::processEvents();
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(column_->width(), 250);
}

// Tab never stops on the area itself, and a field reached by Tab, from
// outside the panel too, is scrolled into sight.
TEST_F(SidePanelScrollAreaTest, TabSkipsTheAreaAndBringsTheFieldIntoSight) {
    showWithHeight(200);
    EXPECT_EQ(area_->focusPolicy(), Qt::NoFocus);
    const QList<QLineEdit*> fields = panel_->findChildren<QLineEdit*>();
    QLineEdit* last = fields.last();
    outside_->setFocus();
    QTest::keyClick(outside_, Qt::Key_Backtab);  // round the window to the panel's last
    ASSERT_EQ(QApplication::focusWidget(), last);
    const QRect shown(last->mapTo(area_->viewport(), QPoint(0, 0)), last->size());
    EXPECT_TRUE(area_->viewport()->rect().contains(shown));
    for (QLineEdit* field : fields) EXPECT_TRUE(field->text().isEmpty());
}

// In the window as short as it goes, on both tabs in both modes and in
// both themes: where a side panel scrolls, its column is widened by the
// bar, so that the bar covers none of the panel's texts and controls.
TEST(SidePanelScrollAreaInWindow, TheBarCoversNothingOfThePanel) {
    testing::EditorEnvironment environment("SidePanelScrollArea");
    PXTask task;
    testing::giveTaskFrame(task, 320, 240);
    testing::markProfileBuilt(task);
    int scrolled = 0;
    testing::inEveryTheme([&](bool reduced) {
        auto form = std::make_unique<FiltrationTaskEditorForm>(nullptr, &task);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        for (const int mode : {0, 1}) {
            form->setEditorMode(mode);
            for (int tab = 0; tab < form->modeTabs->count(); ++tab) {
                QTabBar* bar = form->modeTabs->tabBar();
                QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(tab).center());
                form->resize(form->minimumSize());
                QApplication::processEvents();
                EXPECT_EQ(testing::underTheSidePanelBar(*form, &scrolled), "")
                    << (reduced ? "reduced" : "normal") << ", mode " << mode << ", tab " << tab;
            }
        }
    });
    EXPECT_GT(scrolled, 0) << "no side panel scrolls";
}

}  // namespace
}  // namespace lumora
