#include "ui/editor/PreviewPageAdvancedSidePanel.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "app/PXTask.h"
#include "engine/FilterSettings.h"
#include "imagefiles/ImageIO.h"
#include "ui/editor/FilterSettingsMapping.h"
#include "ui/viewer/ApplicationStylist.h"

namespace lumora {

namespace {

void setRange(PreciseSlider* slider, int minimum, int maximum, int initial) {
    slider->setPreciseMinimum(minimum);
    slider->setPreciseMaximum(maximum);
    slider->setPreciseValue(initial);
}

// Checked means the field is set, or clear for the inverted options.
uint8_t checkedToField(const QCheckBox* box, bool inverted) {
    return box->isChecked() != inverted ? 1 : 0;
}

// Check boxes placed at fixed positions get the width of their texts in the
// current font, later ones moving right where needed: a row left to right,
// or two columns. A row that would then overflow its group is set one point
// smaller, as the positions were made for a smaller font than some systems
// use.
int hintWidth(const QCheckBox* box) {
    return std::max(box->width(), box->sizeHint().width());
}

int placeRow(std::initializer_list<QCheckBox*> row, int startX) {
    int nextX = startX;
    for (QCheckBox* box : row) {
        const int width = hintWidth(box);
        const int x = std::max(box->x(), nextX);
        box->setGeometry(x, box->y(), width, box->height());
        nextX = x + width + 2;
    }
    return nextX - 2;
}

int placeColumns(std::initializer_list<QCheckBox*> left, std::initializer_list<QCheckBox*> right) {
    int leftWidth = 0;
    for (QCheckBox* box : left) leftWidth = std::max(leftWidth, hintWidth(box));
    int rightWidth = 0;
    for (QCheckBox* box : right) rightWidth = std::max(rightWidth, hintWidth(box));
    for (QCheckBox* box : left) box->resize(leftWidth, box->height());
    const int rightX = (*left.begin())->x() + leftWidth + 2;
    for (QCheckBox* box : right) {
        box->setGeometry(std::max(box->x(), rightX), box->y(), rightWidth, box->height());
    }
    return (*right.begin())->x() + rightWidth;
}

// Runs place; when the result overflows limit, puts the boxes back where the
// form had them, sets them one point smaller and places them again.
template <class Place>
void fitCheckBoxes(std::initializer_list<QCheckBox*> boxes, int limit, Place place) {
    std::vector<QRect> formGeometry;
    for (const QCheckBox* box : boxes) formGeometry.push_back(box->geometry());
    if (place() <= limit) return;
    size_t i = 0;
    for (QCheckBox* box : boxes) {
        box->setGeometry(formGeometry[i++]);
        QFont f = box->font();
        f.setPointSizeF(f.pointSizeF() - 1);
        box->setFont(f);
    }
    place();
}

void setAllEnabled(std::initializer_list<QWidget*> widgets, bool enabled) {
    for (QWidget* w : widgets) w->setEnabled(enabled);
}

}  // namespace

PreviewPageAdvancedSidePanel::PreviewPageAdvancedSidePanel(QWidget* parent)
    : PreviewPageSidePanel(parent) {
    setupUi(this);
    setSliderRanges();
    fitCheckBoxes({ch1SACheckBox, ch2SACheckBox, ch3SACheckBox, conservativeSACheckBox},
                  sharpeningGroupBox->width(), [this] {
                      return placeRow(
                          {ch1SACheckBox, ch2SACheckBox, ch3SACheckBox, conservativeSACheckBox},
                          ch1SACheckBox->x());
                  });
    fitCheckBoxes(
        {veryLowFreqCheckBox, smoothEdgesCheckBox, highQualityCheckBox, highResolutionCheckBox},
        optionsGroupBox->width(), [this] {
            return placeColumns({veryLowFreqCheckBox, smoothEdgesCheckBox},
                                {highQualityCheckBox, highResolutionCheckBox});
        });
    onStylistStyleChanged();
    for (QCheckBox* box : {ch1SACheckBox, ch2SACheckBox, ch3SACheckBox}) {
        connect(box, &QCheckBox::stateChanged, this,
                &PreviewPageAdvancedSidePanel::updateSharpeningControlsState);
    }
    if (ApplicationStylist* stylist = ApplicationStylist::instance()) {
        connect(stylist, &ApplicationStylist::styleApplied, this,
                &PreviewPageAdvancedSidePanel::onStylistStyleChanged);
    }
    updateSharpeningControlsState();
}

// The form's initial positions; a task's settings replace them.
void PreviewPageAdvancedSidePanel::setSliderRanges() {
    for (PreciseSlider* s : {highNLSlider, midNLSlider, lowNLSlider}) setRange(s, -100, 150, 150);
    for (PreciseSlider* s : {ch1NLSlider, ch2NLSlider, ch3NLSlider}) setRange(s, -100, 150, -100);
    for (PreciseSlider* s :
         {highNRASlider, midNRASlider, lowNRASlider, ch1NRASlider, ch2NRASlider, ch3NRASlider}) {
        setRange(s, 0, 100, 0);
    }
    for (PreciseSlider* s : {highSASlider, midSASlider, lowSASlider}) setRange(s, 0, 250, 0);
}

void PreviewPageAdvancedSidePanel::connectToEditor() {
    PreviewPageSidePanel::connectToEditor();
    const std::pair<PreciseSlider*, EditableLabel*> pairs[] = {
        {highNLSlider, highPercentNLLabel},   {midNLSlider, midPercentNLLabel},
        {lowNLSlider, lowPercentNLLabel},     {ch1NLSlider, ch1PercentNLLabel},
        {ch2NLSlider, ch2PercentNLLabel},     {ch3NLSlider, ch3PercentNLLabel},
        {highNRASlider, highPercentNRALabel}, {midNRASlider, midPercentNRALabel},
        {lowNRASlider, lowPercentNRALabel},   {ch1NRASlider, ch1PercentNRALabel},
        {ch2NRASlider, ch2PercentNRALabel},   {ch3NRASlider, ch3PercentNRALabel},
        {highSASlider, highPercentSALabel},   {midSASlider, midPercentSALabel},
        {lowSASlider, lowPercentSALabel},
    };
    for (const auto& [slider, label] : pairs) pairSliderWithLabel(slider, label);
    for (QCheckBox* box :
         {ch1SACheckBox, ch2SACheckBox, ch3SACheckBox, conservativeSACheckBox, highQualityCheckBox,
          veryLowFreqCheckBox, highResolutionCheckBox, smoothEdgesCheckBox}) {
        connect(box, &QCheckBox::stateChanged, this,
                &PreviewPageAdvancedSidePanel::updateFilterFromControls);
    }
    connectToPageSlot(resetButton, "resetFilter()");
    connectToPageSlot(presetOpenButton, "loadPreset()");
    connectToPageSlot(presetSaveButton, "savePreset()");
}

void PreviewPageAdvancedSidePanel::onPresetChanged(PXTask* changedTask, Bool dataChanged,
                                                   Bool nameChanged, Bool modifiedChanged) {
    if (changedTask != nullptr && dataChanged) {
        const FilterSettings& s = *changedTask->filterSettings;
        updatingControls = true;
        PreciseSlider* const levels[] = {highNLSlider, midNLSlider, lowNLSlider};
        PreciseSlider* const amounts[] = {highNRASlider, midNRASlider, lowNRASlider};
        for (int band = 0; band < 3; ++band) {
            showSetting(levels[band], levelToPercent(s.noiseLevels[band]));
            showSetting(amounts[band], amountToPercent(s.reductionAmounts[band]));
        }
        PreciseSlider* const channelLevels[] = {ch1NLSlider, ch2NLSlider, ch3NLSlider};
        PreciseSlider* const channelAmounts[] = {ch1NRASlider, ch2NRASlider, ch3NRASlider};
        for (int c = 0; c < 3; ++c) {
            showSetting(channelLevels[c], levelToPercent(s.channelNoiseLevels[c]));
            showSetting(channelAmounts[c], amountToPercent(s.channelReductionAmounts[c]));
        }
        ch1SACheckBox->setChecked(s.channelSharpening[0] != 0);
        ch2SACheckBox->setChecked(s.channelSharpening[1] != 0);
        ch3SACheckBox->setChecked(s.channelSharpening[2] != 0);
        conservativeSACheckBox->setChecked(s.aggressiveSharpening == 0);
        showSetting(highSASlider, amountToPercent(s.sharpeningAmounts[0]));
        showSetting(midSASlider, amountToPercent(s.sharpeningAmounts[1]));
        showSetting(lowSASlider, amountToPercent(s.sharpeningAmounts[2]));
        smoothEdgesCheckBox->setChecked(s.smoothEdges != 0);
        veryLowFreqCheckBox->setChecked(s.veryLowFrequency != 0);
        highQualityCheckBox->setChecked(s.lowQuality == 0);
        highResolutionCheckBox->setChecked(s.highResolution != 0);
        updatingControls = false;
    }
    PreviewPageSidePanel::onPresetChanged(changedTask, dataChanged, nameChanged, modifiedChanged);
}

void PreviewPageAdvancedSidePanel::updateFilterFromControls() {
    if (updatingControls) return;
    PXTask* current = task();
    if (current == nullptr) return;
    FilterSettings s = *current->filterSettings;
    bool changed = false;
    const PreciseSlider* const levels[] = {highNLSlider, midNLSlider, lowNLSlider};
    const PreciseSlider* const amounts[] = {highNRASlider, midNRASlider, lowNRASlider};
    for (int band = 0; band < 3; ++band) {
        updateFloatSetting(s.noiseLevels[band], percentToLevel(levels[band]->preciseValue()),
                           changed);
        updateFloatSetting(s.reductionAmounts[band], percentToAmount(amounts[band]->preciseValue()),
                           changed);
    }
    const PreciseSlider* const channelLevels[] = {ch1NLSlider, ch2NLSlider, ch3NLSlider};
    const PreciseSlider* const channelAmounts[] = {ch1NRASlider, ch2NRASlider, ch3NRASlider};
    for (int c = 0; c < 3; ++c) {
        updateFloatSetting(s.channelNoiseLevels[c],
                           percentToLevel(channelLevels[c]->preciseValue()), changed);
        updateFloatSetting(s.channelReductionAmounts[c],
                           percentToAmount(channelAmounts[c]->preciseValue()), changed);
    }
    updateBoolSetting(s.channelSharpening[0], checkedToField(ch1SACheckBox, false), changed);
    updateBoolSetting(s.channelSharpening[1], checkedToField(ch2SACheckBox, false), changed);
    updateBoolSetting(s.channelSharpening[2], checkedToField(ch3SACheckBox, false), changed);
    updateBoolSetting(s.aggressiveSharpening, checkedToField(conservativeSACheckBox, true),
                      changed);
    updateFloatSetting(s.sharpeningAmounts[0], percentToAmount(highSASlider->preciseValue()),
                       changed);
    updateFloatSetting(s.sharpeningAmounts[1], percentToAmount(midSASlider->preciseValue()),
                       changed);
    updateFloatSetting(s.sharpeningAmounts[2], percentToAmount(lowSASlider->preciseValue()),
                       changed);
    updateBoolSetting(s.smoothEdges, checkedToField(smoothEdgesCheckBox, false), changed);
    updateBoolSetting(s.veryLowFrequency, checkedToField(veryLowFreqCheckBox, false), changed);
    updateBoolSetting(s.lowQuality, checkedToField(highQualityCheckBox, true), changed);
    updateBoolSetting(s.highResolution, checkedToField(highResolutionCheckBox, false), changed);
    if (changed) current->setFilterSettings(&s, false);
}

void PreviewPageAdvancedSidePanel::updateSharpeningControlsState() {
    const bool on =
        ch1SACheckBox->isChecked() || ch2SACheckBox->isChecked() || ch3SACheckBox->isChecked();
    setAllEnabled({conservativeSACheckBox, highSALabel, highSAPicLabel, highSASlider,
                   highPercentSALabel, midSALabel, midSAPicLabel, midSASlider, midPercentSALabel,
                   lowSALabel, lowSAPicLabel, lowSASlider, lowPercentSALabel},
                  on);
}

void PreviewPageAdvancedSidePanel::updateControlsState() {
    const PXTask* current = task();
    // A grey image has no colour differences to filter.
    const bool colour = current == nullptr || current->inputImage->singleBuffer == 0;
    setAllEnabled({ch2NLLabel, ch2NLPicLabel, ch2NLSlider, ch2PercentNLLabel, ch3NLLabel,
                   ch3NLPicLabel, ch3NLSlider, ch3PercentNLLabel, ch2NRALabel, ch2NRAPicLabel,
                   ch2NRASlider, ch2PercentNRALabel, ch3NRALabel, ch3NRAPicLabel, ch3NRASlider,
                   ch3PercentNRALabel, ch2SACheckBox, ch3SACheckBox},
                  colour);
}

void PreviewPageAdvancedSidePanel::onStylistStyleChanged() {
    if (filterGroupBaseHeight == 0) filterGroupBaseHeight = filterSettingsGroupBox->minimumHeight();
    const ApplicationStylist* stylist = ApplicationStylist::instance();
    const int padding = stylist != nullptr ? stylist->framePaddingHeight() : 0;
    if (padding != 0) filterSettingsGroupBox->setFixedHeight(filterGroupBaseHeight + padding);
}

}  // namespace lumora
