/*
 * Drives the Standard-mode filter panel through a harness holding the panel, the editor form and
 * the task, and checks that the three agree. Edits go in through sliders and percent labels and
 * are read back from the task's filter settings, where amounts are fractions: 60% is 0.6. Editor
 * mode 0 is Standard and 1 is Advanced. Settings that Standard cannot represent raise a question
 * on the way in, which a scripted answerer must be ready to answer before the call that triggers
 * it.
 */
#include "ui/editor/PreviewPageSimpleSidePanel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include "engine/FilterSettings.h"
#include "engine/NoiseProfile.h"
#include "imagefiles/ImageIO.h"
#include "tests/ui/editor/support/FilterPanelTestSupport.h"
#include "ui/viewer/FileNameEditWithPopup.h"

namespace lumora {
namespace {

using Harness = testing::PanelHarness<PreviewPageSimpleSidePanel>;

const char* const kSwitchQuestion =
    "Lumora is about to switch to Standard mode. The filter controls in Standard mode cannot "
    "accurately represent current filter settings. Lumora will have to simplify some of the "
    "filter settings (noise levels and noise reduction amounts) to satisfy the restrictions of "
    "Standard mode.\n\nDo you want Lumora to switch to Standard mode?";

const char* const kStayQuestion =
    "Lumora is currently working in Standard mode. The filter controls in Standard mode cannot "
    "accurately represent the filter preset being loaded. To keep working in Standard mode, "
    "Lumora will have to simplify some of the settings of the loaded preset.\n\n"
    "Do you want Lumora to stay in Standard mode?";

// Mixes values that Standard mode cannot hold (channels 1 and 2 differing, a noise level of 1.3)
// with values it can (the channel 0 amount and the sharpening pair). A test can then tell
// simplified fields from ones that must survive.
FilterSettings crAndCbApart() {
    FilterSettings s = defaultFilterSettings[1];
    s.channelReductionAmounts[0] = 0.45f;
    s.channelReductionAmounts[1] = 0.4f;
    s.channelReductionAmounts[2] = 0.8f;
    s.noiseLevels[0] = 1.3f;
    s.channelSharpening[0] = 1;
    s.sharpeningAmounts[0] = 0.7f;
    return s;
}

// The sharpening label reads 0% because channel-1 sharpening is switched off in the defaults,
// although the stored amount is 1.0.
TEST(PreviewPageSimpleSidePanel, ShowsTheDefaultAmounts) {
    Harness h("SimplePanel", 0);
    PreviewPageSimpleSidePanel& p = *h.panel;
    EXPECT_EQ(h.form->editorMode, 0);
    EXPECT_EQ(p.luminanceNRASlider->preciseValue(), 60);
    EXPECT_EQ(p.luminancePercentNRALabel->text(), "60%");
    EXPECT_EQ(p.chrominanceNRASlider->preciseValue(), 100);
    EXPECT_EQ(p.chrominancePercentNRALabel->text(), "100%");
    EXPECT_EQ(p.luminanceSASlider->preciseValue(), 0);
    EXPECT_EQ(p.luminancePercentSALabel->text(), "0%");
    EXPECT_EQ(p.luminanceSASlider->preciseMaximum(), 250);
    EXPECT_EQ(p.presetNameEdit->label()->text(), "default");
}

// Each slider's range and steps under the keys, and the fields it writes.
TEST(PreviewPageSimpleSidePanel, EverySliderCoversItsRangeAndWritesItsFields) {
    Harness h("SimplePanel", 0);
    PreviewPageSimpleSidePanel& p = *h.panel;
    using testing::percentField;
    const testing::SliderRow rows[] = {
        {p.luminanceNRASlider, p.luminancePercentNRALabel, 0, 100, 10,
         [](FilterSettings& s, int v) { s.channelReductionAmounts[0] = percentField(v); }},
        {p.chrominanceNRASlider, p.chrominancePercentNRALabel, 0, 100, 10,
         [](FilterSettings& s, int v) {
             // One chrominance slider stands for two channels, so both must receive the same
             // amount.
             s.channelReductionAmounts[1] = s.channelReductionAmounts[2] = percentField(v);
         }},
        {p.luminanceSASlider, p.luminancePercentSALabel, 0, 250, 20,
         [](FilterSettings& s, int v) {
             s.sharpeningAmounts[0] = percentField(v);
             // The switch follows the amount: 20 gives 0.2 and on, while 0 gives 0.0 and off.
             s.channelSharpening[0] = v > 0 ? 1 : 0;
         }},
    };
    for (const testing::SliderRow& row : rows) testing::expectSliderRow(row, h.task);
}

TEST(PreviewPageSimpleSidePanel, AnAmountEditLeavesTheSharpeningFieldsAlone) {
    Harness h("SimplePanel", 0);
    PreviewPageSimpleSidePanel& p = *h.panel;
    // One step is 5 points: two steps up from 60 give 70, and three down from 100 give 85.
    testing::stepSlider(*p.luminanceNRASlider, 2);
    testing::stepSlider(*p.chrominanceNRASlider, -3);
    // This refers to the task's own settings rather than a copy, so the later checks see each new
    // edit and also the preset set further down.
    const FilterSettings& s = *h.task.filterSettings;
    EXPECT_EQ(s.channelReductionAmounts[0], 0.7f);
    EXPECT_EQ(s.channelReductionAmounts[1], 0.85f);
    EXPECT_EQ(s.channelReductionAmounts[2], 0.85f);
    // Channel-1 sharpening is off: the high-frequency amount keeps its 1.0.
    EXPECT_EQ(s.sharpeningAmounts[0], 1.0f);
    EXPECT_EQ(s.channelSharpening[0], 0);

    // The sharpening slider writes both of its fields.
    testing::stepSlider(*p.luminanceSASlider, 4);
    EXPECT_EQ(s.sharpeningAmounts[0], 0.2f);
    EXPECT_EQ(s.channelSharpening[0], 1);
    EXPECT_EQ(p.luminancePercentSALabel->text(), "20%");
    // Typing zero has to clear the switch as well as the amount, just as the slider would.
    testing::typeIntoLabel(*p.luminancePercentSALabel, "0", Qt::Key_Return);
    EXPECT_EQ(s.sharpeningAmounts[0], 0.0f);
    EXPECT_EQ(s.channelSharpening[0], 0);

    // A sharpening amount between steps survives edits of the other amounts.
    FilterSettings between = defaultFilterSettings[1];
    between.channelSharpening[0] = 1;
    between.sharpeningAmounts[0] = 0.63f;
    h.task.setPreset(between, "between.lfp");
    EXPECT_EQ(p.luminancePercentSALabel->text(), "63%");  // what the settings hold
    // 60 plus one step gives 0.65 for luminance. Had this edit rewritten sharpening from a
    // position rounded to the 5-point steps, 0.63 would have turned into 0.65.
    testing::stepSlider(*p.luminanceNRASlider, 1);
    EXPECT_EQ(s.sharpeningAmounts[0], 0.63f);
    EXPECT_EQ(s.channelReductionAmounts[0], 0.65f);
}

TEST(PreviewPageSimpleSidePanel, SwitchingToStandardAsksAndSimplifies) {
    // Starting in Advanced mode lets the unrepresentable preset be set before any question is due.
    Harness h("SimplePanel", 1);
    h.task.setPreset(crAndCbApart(), "apart.lfp");
    {
        // The inner scope ends this answerer before the next one is created, so each records its
        // own questions.
        testing::MessageBoxAnswerer answerer({"Stay in Advanced mode"});
        h.form->setEditorMode(0);
        ASSERT_EQ(answerer.texts.size(), 1);
        EXPECT_EQ(answerer.texts[0], kSwitchQuestion);
        EXPECT_EQ(answerer.titles[0], "Confirm");
    }
    EXPECT_EQ(h.form->editorMode, 1);
    // Declining must leave the settings exactly as they were, not partly simplified.
    EXPECT_EQ(*h.task.filterSettings, crAndCbApart());

    testing::MessageBoxAnswerer answerer({"Switch to Standard mode"},
                                         {"standard-panel-question.png"});
    h.form->setEditorMode(0);
    ASSERT_EQ(answerer.texts.size(), 1);
    EXPECT_EQ(h.form->editorMode, 0);
    const FilterSettings& s = *h.task.filterSettings;
    // Both chrominance channels take the mean of 0.4 and 0.8.
    EXPECT_EQ(s.channelReductionAmounts[1], 0.6f);
    EXPECT_EQ(s.channelReductionAmounts[2], 0.6f);
    EXPECT_EQ(s.channelReductionAmounts[0], 0.45f);
    // The noise level of 1.3 falls back to 1.0, while the values Standard can show stay untouched.
    EXPECT_EQ(s.noiseLevels[0], 1.0f);
    EXPECT_EQ(s.sharpeningAmounts[0], 0.7f);
    EXPECT_EQ(s.channelSharpening[0], 1);
    EXPECT_EQ(h.panel->chrominancePercentNRALabel->text(), "60%");
    EXPECT_EQ(h.panel->luminancePercentSALabel->text(), "70%");
    // The star marks settings that no longer match the named preset.
    EXPECT_EQ(h.panel->presetNameEdit->label()->text(), "apart *");
}

TEST(PreviewPageSimpleSidePanel, LoadingAPresetThatDoesNotFitAsksOnce) {
    Harness h("SimplePanel", 1);
    const QString path = h.environment.root() + "/levels.lfp";
    FilterSettings levels = defaultFilterSettings[1];
    // A single channel noise level off 1.0 is enough to make the preset unfit for Standard mode.
    levels.channelNoiseLevels[1] = 1.5f;
    h.task.setPreset(levels, "unsaved");
    ASSERT_EQ(h.task.savePreset(path), 0);
    // The defaults go back in first, so that the switch to Standard has nothing to simplify and
    // needs no answerer.
    h.task.setPreset(defaultFilterSettings[1], "default");
    h.form->setEditorMode(0);
    ASSERT_EQ(h.form->editorMode, 0);

    {
        testing::MessageBoxAnswerer answerer({"Stay in Standard mode"});
        ASSERT_EQ(h.task.loadPreset(path), 0);
        ASSERT_EQ(answerer.texts.size(), 1);
        EXPECT_EQ(answerer.texts[0], kStayQuestion);
    }
    EXPECT_EQ(h.form->editorMode, 0);
    // The loaded 1.5 is reduced to 1.0 in the task; the file keeps 1.5, which is why loading it
    // again below asks again.
    EXPECT_EQ(h.task.filterSettings->channelNoiseLevels[1], 1.0f);
    EXPECT_EQ(h.panel->presetNameEdit->label()->text(), "levels *");

    {
        testing::MessageBoxAnswerer answerer({"Switch to Advanced mode"});
        ASSERT_EQ(h.task.loadPreset(path), 0);
        EXPECT_EQ(answerer.texts.size(), 1);
    }
    EXPECT_EQ(h.form->editorMode, 1);
    // Choosing Advanced keeps the preset whole, so its name carries no star.
    EXPECT_EQ(*h.task.filterSettings, levels);
    EXPECT_EQ(h.panel->presetNameEdit->label()->text(), "levels");

    // Differences in the Standard controls alone ask nothing.
    h.task.setPreset(defaultFilterSettings[1], "default");
    h.form->setEditorMode(0);
    FilterSettings amounts = defaultFilterSettings[1];
    amounts.channelReductionAmounts[0] = 0.25f;
    amounts.sharpeningAmounts[0] = 1.8f;
    // With no answers prepared, this one is here to record any question that appears.
    testing::MessageBoxAnswerer none({});
    h.task.setPreset(amounts, "amounts.lfp");
    // Lets a question queued on the event loop come up before the check that there was none.
    QApplication::processEvents();
    EXPECT_TRUE(none.texts.isEmpty());
    EXPECT_EQ(h.form->editorMode, 0);
    EXPECT_EQ(h.panel->luminancePercentNRALabel->text(), "25%");
}

TEST(PreviewPageSimpleSidePanel, AnRgbProfileRefusesStandardMode) {
    Harness h("SimplePanel", 1);
    // The profile is marked as RGB before the settings are set, and entry 0 of the defaults
    // replaces the entry 1 used by the other tests.
    h.task.profile->analysis.colourModel = 0;
    h.task.setPreset(defaultFilterSettings[0], "default");
    testing::MessageBoxAnswerer answerer({});
    h.form->setEditorMode(0);
    ASSERT_EQ(answerer.texts.size(), 1);
    EXPECT_EQ(answerer.texts[0],
              "Using the RGB color space is not possible in Standard mode. Lumora is switching "
              "to Advanced mode.");
    // This message offers no way into Standard: the mode stays 1 and the settings are not
    // simplified.
    EXPECT_EQ(h.form->editorMode, 1);
    EXPECT_EQ(*h.task.filterSettings, defaultFilterSettings[0]);
}

TEST(PreviewPageSimpleSidePanel, GreyImageDisablesOnlyTheChrominanceRow) {
    Harness h("SimplePanel", 0);
    PreviewPageSimpleSidePanel& p = *h.panel;
    ASSERT_TRUE(h.task.inputImage->create(64, 48, stUInt8, true, false, false));
    // The image was recreated directly in the task, so the form is told to work out the enabled
    // states again.
    h.form->updateControlsState();
    EXPECT_FALSE(p.chrominanceChannelsNRALabel->isEnabled());
    EXPECT_FALSE(p.chrominanceNRASlider->isEnabled());
    EXPECT_FALSE(p.chrominancePercentNRALabel->isEnabled());
    EXPECT_TRUE(p.luminanceNRASlider->isEnabled());
    EXPECT_TRUE(p.luminancePercentNRALabel->isEnabled());
    EXPECT_TRUE(p.luminanceSASlider->isEnabled());
    EXPECT_TRUE(p.presetNameEdit->isEnabled());
}

}  // namespace
}  // namespace lumora
