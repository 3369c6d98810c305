/*
 * Tests the About box: its texts and fixed size, what its labels do when clicked, and which window
 * it belongs to when made without a parent. The fixture swaps the hook for opening links for one
 * that notes the address, so the tests read back what a click asked for and no browser starts.
 */
#include "ui/preferences/AboutDialog.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <memory>

#include "app/PXTask.h"
#include "tests/ui/preferences/support/DialogTestSupport.h"
#include "ui/editor/FiltrationTaskEditorForm.h"
#include "ui/editor/MainMenu.h"
#include "ui/viewer/DialogHooks.h"
#include "ui/viewer/LinkLabel.h"
#include "ui_aboutDialog.h"

namespace lumora {
namespace {

using testing::click;

// The hook captures this, so the destructor puts the previous hooks back before opened is
// destroyed.
class AboutDialogTest : public ::testing::Test {
protected:
    AboutDialogTest() : environment_("AboutDialog") {
        DialogHooks hooks;
        hooks.openUrl = [this](const QUrl& url) {
            opened.push_back(url.toString());
            // Returning true reports the link as opened.
            return true;
        };
        previous_ = setDialogHooks(hooks);
    }
    ~AboutDialogTest() override { setDialogHooks(previous_); }

    testing::EditorEnvironment environment_;
    DialogHooks previous_;
    std::vector<QString> opened;
};

TEST_F(AboutDialogTest, ShowsTheVersionTextsAndHasTheFixedSize) {
    AboutDialog dialog(nullptr);
    auto* ui = dialog.form();
    EXPECT_EQ(dialog.windowTitle(), "About");
    EXPECT_EQ(ui->productNameLabel->text(), "Lumora plug-in");
    EXPECT_EQ(ui->productVersionLabel->text(), "Version: 3.6.0  (64-bit)");
    EXPECT_EQ(ui->howToUseLabel->text(), "How to use Lumora");
    EXPECT_EQ(ui->howToUseLabel->toolTip(), "Quick start guide");
    EXPECT_EQ(ui->okButton->text(), "OK");
    EXPECT_EQ(ui->okButton->toolTip(), "Continue");
    EXPECT_EQ(dialog.toolTip(), "Build 3.6.0.0, 64-bit");
    EXPECT_EQ(dialog.size(), QSize(272, 556));
    // Equal minimum and maximum sizes are what keep the user from resizing the box.
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    EXPECT_TRUE((dialog.windowFlags() & Qt::WindowType_Mask) == Qt::SplashScreen);
    // isVisibleTo asks whether the label would show along with the dialog, so it gives an answer
    // before show().
    EXPECT_FALSE(ui->bottomLabel->isVisibleTo(&dialog));
    dialog.show();
    testing::saveShot(&dialog, "about-box.png");
}

TEST_F(AboutDialogTest, LinksOpenTheHomeAndHowToPagesAndTheNameDoesNothing) {
    AboutDialog dialog(nullptr);
    dialog.show();
    click(dialog.form()->productNameLabel);
    click(dialog.form()->productVersionLabel);
    EXPECT_TRUE(opened.empty());
    click(dialog.form()->copyrightLabel);
    click(dialog.form()->howToUseLabel);
    // An ASSERT, because the lines below index both entries. They follow the order of the clicks,
    // and just the page part of each address is compared.
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_TRUE(opened[0].contains("/index.html")) << opened[0].toStdString();
    EXPECT_TRUE(opened[1].contains("/howtos.html")) << opened[1].toStdString();
    click(dialog.form()->okButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(AboutDialogTest, OpenedWithoutParentItBelongsToTheActiveWindow) {
    // The order of these locals matters: the form is destroyed before the task it points to, and
    // the dialog before the form, which as its parent would otherwise delete an object on the
    // stack.
    PXTask task;
    testing::giveTaskFrame(task, 64, 48);
    auto form = std::make_unique<FiltrationTaskEditorForm>(nullptr, &task);
    form->show();
    QApplication::setActiveWindow(form.get());
    QCoreApplication::processEvents();
    ASSERT_TRUE(form->mainMenu->aboutAction->isVisible());
    EXPECT_TRUE(form->mainMenu->aboutAction->hasTriggeredReceiver());
    // The menu makes the box without a parent: it belongs to the active window.
    AboutDialog dialog(nullptr);
    QWidget* owner = dialog.parentWidget();
    EXPECT_EQ(owner, form.get());
}

}  // namespace
}  // namespace lumora
