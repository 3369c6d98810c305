#include "ui/editor/PreviewPageAdvancedSidePanel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include "engine/FilterSettings.h"
#include "imagefiles/ImageIO.h"
#include "tests/ui/editor/support/FilterPanelTestSupport.h"
#include "ui/viewer/ApplicationStylist.h"
#include "ui/viewer/FileNameEditWithPopup.h"

namespace lumora {
namespace {

using Harness = testing::PanelHarness<PreviewPageAdvancedSidePanel>;

struct Shown {
    PreciseSlider* slider;
    EditableLabel* label;
    int value;
    const char* text;
};

TEST(PreviewPageAdvancedSidePanel, ShowsTheDefaultsOfALumaProfile) {
    Harness h("AdvancedPanel");
    PreviewPageAdvancedSidePanel& p = *h.panel;
    const Shown expected[] = {
        {p.highNLSlider, p.highPercentNLLabel, 0, "+0%"},
        {p.midNLSlider, p.midPercentNLLabel, 0, "+0%"},
        {p.lowNLSlider, p.lowPercentNLLabel, 0, "+0%"},
        {p.ch1NLSlider, p.ch1PercentNLLabel, 0, "+0%"},
        {p.ch2NLSlider, p.ch2PercentNLLabel, 0, "+0%"},
        {p.ch3NLSlider, p.ch3PercentNLLabel, 0, "+0%"},
        {p.highNRASlider, p.highPercentNRALabel, 100, "100%"},
        {p.midNRASlider, p.midPercentNRALabel, 100, "100%"},
        {p.lowNRASlider, p.lowPercentNRALabel, 100, "100%"},
        {p.ch1NRASlider, p.ch1PercentNRALabel, 60, "60%"},
        {p.ch2NRASlider, p.ch2PercentNRALabel, 100, "100%"},
        {p.ch3NRASlider, p.ch3PercentNRALabel, 100, "100%"},
        {p.highSASlider, p.highPercentSALabel, 100, "100%"},
        {p.midSASlider, p.midPercentSALabel, 0, "0%"},
        {p.lowSASlider, p.lowPercentSALabel, 0, "0%"},
    };
    for (const Shown& e : expected) {
        EXPECT_EQ(e.slider->preciseValue(), e.value) << e.slider->objectName().toStdString();
        EXPECT_EQ(e.label->text(), e.text) << e.label->objectName().toStdString();
        EXPECT_EQ(e.slider->preciseStep(), 5);
    }
    EXPECT_FALSE(p.ch1SACheckBox->isChecked());
    EXPECT_FALSE(p.ch2SACheckBox->isChecked());
    EXPECT_FALSE(p.ch3SACheckBox->isChecked());
    EXPECT_TRUE(p.conservativeSACheckBox->isChecked());
    EXPECT_TRUE(p.highQualityCheckBox->isChecked());
    EXPECT_TRUE(p.highResolutionCheckBox->isChecked());
    EXPECT_FALSE(p.veryLowFreqCheckBox->isChecked());
    EXPECT_FALSE(p.smoothEdgesCheckBox->isChecked());
    // All channel switches off: the sharpening rows are disabled.
    EXPECT_FALSE(p.highSASlider->isEnabled());
    EXPECT_FALSE(p.lowPercentSALabel->isEnabled());
    EXPECT_FALSE(p.midSAPicLabel->isEnabled());
    EXPECT_FALSE(p.conservativeSACheckBox->isEnabled());
    EXPECT_EQ(p.presetNameEdit->label()->text(), "default");
    EXPECT_EQ(*h.task.filterSettings, defaultFilterSettings[1]);
}

// Each slider's range and steps under the keys, and the one field it writes.
TEST(PreviewPageAdvancedSidePanel, EverySliderCoversItsRangeAndWritesOnlyItsField) {
    Harness h("AdvancedPanel");
    PreviewPageAdvancedSidePanel& p = *h.panel;
    QTest::mouseClick(p.ch1SACheckBox, Qt::LeftButton);  // enables the sharpening rows
    for (const testing::PercentRow& r : testing::advancedPercentRows(p)) {
        const auto field = r.field;
        const double offset = r.offset;
        testing::expectSliderRow({r.slider, r.label, r.minimum, r.maximum, r.page,
                                  [field, offset](FilterSettings& s, int percent) {
                                      field(s) = testing::percentField(percent, offset);
                                  }},
                                 h.task);
    }
}

TEST(PreviewPageAdvancedSidePanel, ValuesBetweenStepsAreRoundedOnlyByTheNextUserChange) {
    Harness h("AdvancedPanel");
    PreviewPageAdvancedSidePanel& p = *h.panel;
    FilterSettings loaded = defaultFilterSettings[1];
    loaded.channelReductionAmounts[0] = 0.63f;
    loaded.noiseLevels[1] = 3.0f;
    loaded.sharpeningAmounts[0] = 2.0f;
    h.task.setPreset(loaded, "loaded.lfp");
    QSignalSpy changes(&h.task, &PXTask::presetChanged);
    EXPECT_EQ(p.ch1NRASlider->preciseValue(), 60);
    EXPECT_EQ(p.ch1PercentNRALabel->text(), "63%");  // what the settings hold
    EXPECT_EQ(p.midNLSlider->preciseValue(), 150);
    EXPECT_EQ(p.midPercentNLLabel->text(), "+200%");
    EXPECT_EQ(p.highPercentSALabel->text(), "200%");
    EXPECT_EQ(changes.count(), 0);  // showing writes nothing back
    EXPECT_EQ(*h.task.filterSettings, loaded);
    EXPECT_FALSE(h.task.isPresetModified());

    testing::stepSlider(*p.lowNRASlider, -1);  // any user change
    ASSERT_EQ(changes.count(), 1);
    const FilterSettings& s = *h.task.filterSettings;
    EXPECT_EQ(s.reductionAmounts[2], 0.95f);
    EXPECT_EQ(s.channelReductionAmounts[0], 0.6f);
    EXPECT_EQ(s.noiseLevels[1], 2.5f);
    EXPECT_EQ(s.sharpeningAmounts[0], 2.0f);
    EXPECT_EQ(p.ch1PercentNRALabel->text(), "60%");  // and the labels with them
    EXPECT_EQ(p.midPercentNLLabel->text(), "+150%");
    EXPECT_TRUE(h.task.isPresetModified());
    EXPECT_EQ(p.presetNameEdit->label()->text(), "loaded *");

    // A change that leaves every field as it was writes nothing.
    testing::stepSlider(*p.lowNRASlider, 1);
    testing::stepSlider(*p.lowNRASlider, -1);
    EXPECT_EQ(changes.count(), 3);
    emit p.ch1NRASlider->preciseValueChanged(p.ch1NRASlider->preciseValue());
    EXPECT_EQ(changes.count(), 3);
}

TEST(PreviewPageAdvancedSidePanel, CheckBoxesWriteTheirFieldsAndEnableSharpening) {
    Harness h("AdvancedPanel");
    PreviewPageAdvancedSidePanel& p = *h.panel;
    QTest::mouseClick(p.ch2SACheckBox, Qt::LeftButton);
    EXPECT_EQ(h.task.filterSettings->channelSharpening[1], 1);
    EXPECT_TRUE(p.highSASlider->isEnabled());
    EXPECT_TRUE(p.conservativeSACheckBox->isEnabled());
    EXPECT_EQ(p.highSASlider->preciseValue(), 100);  // kept while disabled

    QTest::mouseClick(p.conservativeSACheckBox, Qt::LeftButton);
    EXPECT_EQ(h.task.filterSettings->aggressiveSharpening, 1);
    QTest::mouseClick(p.highQualityCheckBox, Qt::LeftButton);
    EXPECT_EQ(h.task.filterSettings->lowQuality, 1);
    QTest::mouseClick(p.veryLowFreqCheckBox, Qt::LeftButton);
    EXPECT_EQ(h.task.filterSettings->veryLowFrequency, 1);
    QTest::mouseClick(p.smoothEdgesCheckBox, Qt::LeftButton);
    EXPECT_EQ(h.task.filterSettings->smoothEdges, 1);
    QTest::mouseClick(p.highResolutionCheckBox, Qt::LeftButton);
    EXPECT_EQ(h.task.filterSettings->highResolution, 0);

    QTest::mouseClick(p.ch2SACheckBox, Qt::LeftButton);
    EXPECT_FALSE(p.highSASlider->isEnabled());
    EXPECT_FALSE(p.highSALabel->isEnabled());
    EXPECT_TRUE(p.ch1SACheckBox->isEnabled());
}

TEST(PreviewPageAdvancedSidePanel, GreyImageDisablesOnlyTheColourDifferenceControls) {
    Harness h("AdvancedPanel");
    PreviewPageAdvancedSidePanel& p = *h.panel;
    QTest::mouseClick(p.ch1SACheckBox, Qt::LeftButton);  // sharpening rows on
    ASSERT_TRUE(h.task.inputImage->create(64, 48, stUInt8, true, false, false));
    h.form->updateControlsState();
    const QWidget* colourOnly[] = {p.ch2NLLabel,         p.ch2NLPicLabel,     p.ch2NLSlider,
                                   p.ch2PercentNLLabel,  p.ch3NLLabel,        p.ch3NLPicLabel,
                                   p.ch3NLSlider,        p.ch3PercentNLLabel, p.ch2NRALabel,
                                   p.ch2NRAPicLabel,     p.ch2NRASlider,      p.ch2PercentNRALabel,
                                   p.ch3NRALabel,        p.ch3NRAPicLabel,    p.ch3NRASlider,
                                   p.ch3PercentNRALabel, p.ch2SACheckBox,     p.ch3SACheckBox};
    for (const QWidget* w : colourOnly) {
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    }
    int enabled = 0;
    for (const QWidget* w : p.settingsWidget->findChildren<QWidget*>()) {
        // The disabled controls and their own parts (a label's editor).
        const auto disabled = [&colourOnly](const QWidget* x) {
            return std::find(std::begin(colourOnly), std::end(colourOnly), x) !=
                   std::end(colourOnly);
        };
        if (disabled(w) || disabled(w->parentWidget())) continue;
        EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
        ++enabled;
    }
    EXPECT_GT(enabled, 40);

    testing::giveTaskFrame(h.task, 64, 48);
    h.form->updateControlsState();
    for (const QWidget* w : colourOnly) EXPECT_TRUE(w->isEnabled());
}

TEST(PreviewPageAdvancedSidePanel, FilterGroupHeightFollowsTheTheme) {
    Harness h("AdvancedPanel");
    ApplicationStylist* stylist = ApplicationStylist::instance();
    ASSERT_NE(stylist, nullptr);
    QGroupBox* group = h.panel->filterSettingsGroupBox;
    EXPECT_EQ(h.panel->filterGroupBaseHeight, 554);
    EXPECT_EQ(group->height(), 555);
    const QIcon normalIcon = h.panel->presetNameEdit->navigateButton()->icon();
    EXPECT_FALSE(normalIcon.isNull());
    for (int round = 0; round < 2; ++round) {
        stylist->applyReducedBrightnessTheme(0.2f);
        QApplication::processEvents();
        EXPECT_EQ(group->height(), 560);
        EXPECT_EQ(group->minimumHeight(), 560);
        // The field renews its button with the theme; the panel's icon follows.
        EXPECT_FALSE(h.panel->presetNameEdit->navigateButton()->icon().isNull());
        stylist->applyNormalTheme();
        QApplication::processEvents();
        EXPECT_EQ(group->height(), 555);
    }
}

TEST(PreviewPageAdvancedSidePanel, TypedPercentMovesTheSliderInSteps) {
    Harness h("AdvancedPanel");
    PreviewPageAdvancedSidePanel& p = *h.panel;
    testing::typeIntoLabel(*p.highPercentNLLabel, "-37", Qt::Key_Return);
    EXPECT_EQ(p.highNLSlider->preciseValue(), -35);
    EXPECT_EQ(p.highPercentNLLabel->text(), "-35%");
    EXPECT_EQ(h.task.filterSettings->noiseLevels[0], 0.65f);
    testing::typeIntoLabel(*p.ch3PercentNRALabel, "12", Qt::Key_Enter);
    EXPECT_EQ(p.ch3NRASlider->preciseValue(), 10);
    EXPECT_EQ(h.task.filterSettings->channelReductionAmounts[2], 0.1f);
    testing::typeIntoLabel(*p.ch1PercentNLLabel, "55", Qt::Key_Escape);
    EXPECT_EQ(p.ch1NLSlider->preciseValue(), 0);
    EXPECT_EQ(h.task.filterSettings->channelNoiseLevels[0], 1.0f);
}

TEST(PreviewPageAdvancedSidePanel, APresetSavedAsPLoadsBackWithEveryValue) {
    Harness h("AdvancedPanel");
    PreviewPageAdvancedSidePanel& p = *h.panel;
    testing::stepSlider(*p.highNLSlider, 3);
    testing::stepSlider(*p.ch2NLSlider, -4);
    testing::stepSlider(*p.midNRASlider, -5);
    testing::typeIntoLabel(*p.ch1PercentNRALabel, "35", Qt::Key_Return);
    QTest::mouseClick(p.ch3SACheckBox, Qt::LeftButton);
    testing::stepSlider(*p.lowSASlider, 7);
    QTest::mouseClick(p.smoothEdgesCheckBox, Qt::LeftButton);
    QTest::mouseClick(p.conservativeSACheckBox, Qt::LeftButton);
    const FilterSettings saved = *h.task.filterSettings;
    EXPECT_NE(saved, defaultFilterSettings[1]);

    const QString path = h.environment.root() + "/p.lfp";
    ASSERT_EQ(h.task.savePreset(path), 0);
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_EQ(p.presetNameEdit->label()->text(), "p");

    // Another task in the same window loads it and the panel shows it all.
    PXTask other;
    testing::giveTaskFrame(other, 320, 240);
    testing::markProfileBuilt(other);
    h.form->setTask(&other);
    EXPECT_EQ(p.highNLSlider->preciseValue(), 0);
    ASSERT_EQ(other.loadPreset(path), 0);
    EXPECT_EQ(*other.filterSettings, saved)
        << testing::describeSettings(*other.filterSettings).toStdString();
    EXPECT_EQ(p.highNLSlider->preciseValue(), 15);
    EXPECT_EQ(p.ch2NLSlider->preciseValue(), -20);
    EXPECT_EQ(p.midNRASlider->preciseValue(), 75);
    EXPECT_EQ(p.ch1PercentNRALabel->text(), "35%");
    EXPECT_TRUE(p.ch3SACheckBox->isChecked());
    EXPECT_EQ(p.lowSASlider->preciseValue(), 35);
    EXPECT_TRUE(p.smoothEdgesCheckBox->isChecked());
    EXPECT_FALSE(p.conservativeSACheckBox->isChecked());
    EXPECT_EQ(p.presetNameEdit->label()->text(), "p");
    // The old task no longer reaches the panel.
    h.task.resetNoiseReductionSettings();
    EXPECT_EQ(p.highNLSlider->preciseValue(), 15);
    h.form->setTask(&h.task);
}

}  // namespace
}  // namespace lumora
