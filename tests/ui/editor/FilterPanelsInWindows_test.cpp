// The filter-settings panels inside windows with default buttons, and their
// screenshots in both colour themes.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "engine/FilterSettings.h"
#include "tests/ui/editor/support/FilterPanelTestSupport.h"
#include "ui/editor/MainMenu.h"
#include "ui/editor/PreviewPageAdvancedSidePanel.h"
#include "ui/editor/PreviewPageSimpleSidePanel.h"
#include "ui/viewer/ApplicationStylist.h"

namespace lumora {
namespace {

// QDialog clicks its default button on Return and rejects on Escape when a child widget lets the
// key through. So the percent label has to keep these keys to itself while it is being edited. The
// test types all three ending keys into the label, then sends Return to the dialog itself to show
// that the default button was live throughout.
TEST(FilterPanelsInWindows, ReturnInAPercentLabelEndsTheEditNotTheDialog) {
    testing::PanelHarness<PreviewPageSimpleSidePanel> h("FilterPanelsInWindows", 0);
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    h.panel->setParent(&dialog);
    layout->addWidget(h.panel.get());
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    layout->addWidget(buttons);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    int finished = 0;
    QObject::connect(&dialog, &QDialog::finished, [&finished] { ++finished; });
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

    EditableLabel& label = *h.panel->luminancePercentNRALabel;
    testing::typeIntoLabel(label, "45", Qt::Key_Return);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(label.isEditing());
    EXPECT_EQ(label.text(), "45%");
    // The label shows whole percents, the settings hold fractions: 45 becomes 0.45f at index 0.
    EXPECT_EQ(h.task.filterSettings->channelReductionAmounts[0], 0.45f);
    testing::typeIntoLabel(label, "80", Qt::Key_Enter);
    EXPECT_EQ(h.task.filterSettings->channelReductionAmounts[0], 0.8f);
    // Escape drops the typed 10, so both the label and the setting keep the 80 committed just
    // before.
    testing::typeIntoLabel(label, "10", Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(label.text(), "80%");
    EXPECT_EQ(h.task.filterSettings->channelReductionAmounts[0], 0.8f);
    EXPECT_EQ(finished, 0);
    // The dialog's own keys still work outside the editor.
    QTest::keyClick(&dialog, Qt::Key_Return);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // The dialog was declared after the harness, so it is destroyed first and deletes its child
    // panel; without the release the smart pointer would delete the panel a second time.
    h.panel.release();  // owned by the dialog now
}

// The editor window itself applies on Return and cancels on Escape, so a key that escaped the
// label would end the modal loop early and set the applied flag or trigger the cancel action.
TEST(FilterPanelsInWindows, ReturnInAPercentLabelNeitherAppliesNorCancelsTheEditor) {
    testing::EditorEnvironment environment("FilterPanelsInWindows");
    PXTask task;
    testing::giveTaskFrame(task, 320, 240);
    testing::markProfileBuilt(task);
    FiltrationTaskEditorForm form(nullptr, &task);
    form.setEditorMode(1);
    auto* page = form.pages[FiltrationTaskEditorForm::previewPageIndex];
    auto* panel = new PreviewPageAdvancedSidePanel(page);
    panel->page = page;
    panel->connectToEditor();
    // The form took this task in its constructor, before the panel existed; it is set again now
    // that the panel is connected.
    form.setTask(&task);
    int cancels = 0;
    QObject::connect(form.mainMenu->cancelAction, &QAction::triggered, [&cancels] { ++cancels; });
    bool openAfterKeys = false;
    testing::runModalWithScript(form, [&](FiltrationTaskEditorForm& f) {
        f.setCurrentPage(FiltrationTaskEditorForm::previewPageIndex);
        panel->show();
        panel->raise();
        testing::typeIntoLabel(*panel->highPercentNRALabel, "35", Qt::Key_Return);
        testing::typeIntoLabel(*panel->midPercentNLLabel, "20", Qt::Key_Enter);
        testing::typeIntoLabel(*panel->lowPercentNLLabel, "20", Qt::Key_Escape);
        // Read before the close below, since afterwards the window is hidden whatever the keys
        // did.
        openAfterKeys = f.isVisible() && task.applied == 0;
        f.close();
    });
    EXPECT_TRUE(openAfterKeys);
    EXPECT_EQ(cancels, 0);
    EXPECT_EQ(task.applied, 0);
    EXPECT_EQ(task.filterSettings->reductionAmounts[0], 0.35f);
    // Noise levels count from 1, unlike reduction amounts: 20 means 1 + 20/100 = 1.2, while 35
    // above means 0.35. The low level stays at 1.0 because its edit ended with Escape.
    EXPECT_EQ(task.filterSettings->noiseLevels[1], 1.2f);
    EXPECT_EQ(task.filterSettings->noiseLevels[2], 1.0f);
}

TEST(FilterPanelsInWindows, ScreenshotsOfBothPanelsInBothThemes) {
    testing::PanelHarness<PreviewPageSimpleSidePanel> standard("FilterPanelsInWindows", 1);
    auto advanced = std::make_unique<PreviewPageAdvancedSidePanel>();
    advanced->page = standard.panel->page;
    advanced->connectToEditor();
    standard.form->setTask(&standard.task);
    advanced->show();
    ApplicationStylist* stylist = ApplicationStylist::instance();
    ASSERT_NE(stylist, nullptr);
    const struct {
        const char* suffix;
        bool reduced;
    } themes[] = {{"normal", false}, {"reduced-brightness", true}};
    for (const auto& theme : themes) {
        if (theme.reduced) {
            stylist->applyReducedBrightnessTheme(0.2f);
        } else {
            stylist->applyNormalTheme();
        }
        // Handles the events that the theme change queued, so that the grabs below show the new
        // colours.
        QApplication::processEvents();
        const QString suffix = QString::fromLatin1(theme.suffix);
        const QImage simpleShot = standard.panel->grab().toImage();
        const QImage advancedShot = advanced->grab().toImage();
        EXPECT_TRUE(simpleShot.save(testing::artefactPath("standard-panel-" + suffix + ".png")));
        EXPECT_TRUE(advancedShot.save(testing::artefactPath("advanced-panel-" + suffix + ".png")));
        EXPECT_EQ(simpleShot.width(), 245);
        EXPECT_EQ(advancedShot.width(), 245);
        // Every control lies inside the panel: nothing is cut at its edges.
        for (QWidget* w : advanced->findChildren<QWidget*>()) {
            if (!w->isVisible()) continue;
            // A control may sit in nested containers, so its origin is mapped up to the panel; its
            // own geometry would be relative to its direct parent only.
            const QRect r(w->mapTo(advanced.get(), QPoint(0, 0)), w->size());
            EXPECT_TRUE(advanced->rect().contains(r))
                << w->metaObject()->className() << " " << w->objectName().toStdString() << " "
                << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
        }
    }
    // The stylist is a shared instance, so a reduced theme left on would carry over to later
    // tests.
    stylist->applyNormalTheme();
}

}  // namespace
}  // namespace lumora
