#include "ui/editor/PreviewPageSimpleSidePanel.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>
#include <initializer_list>

#include "app/MessageBoxes.h"
#include "app/PXTask.h"
#include "engine/FilterSettings.h"
#include "engine/NoiseProfile.h"
#include "imagefiles/ImageIO.h"
#include "ui/editor/BaseFiltrationTaskEditorForm.h"
#include "ui/editor/FilterSettingsMapping.h"
#include "ui/viewer/ApplicationStylist.h"
#include "ui/viewer/WidgetHelpers.h"

namespace lumora {

namespace {

const char* const kKeepStandardQuestion =
    "Lumora is currently working in Standard mode. The filter controls in Standard mode cannot "
    "accurately represent the filter preset being loaded. To keep working in Standard mode, "
    "Lumora will have to simplify some of the settings of the loaded preset.\n\n"
    "Do you want Lumora to stay in Standard mode?";

const char* const kSwitchToStandardQuestion =
    "Lumora is about to switch to Standard mode. The filter controls in Standard mode cannot "
    "accurately represent current filter settings. Lumora will have to simplify some of the "
    "filter settings (noise levels and noise reduction amounts) to satisfy the restrictions of "
    "Standard mode.\n\nDo you want Lumora to switch to Standard mode?";

const char* const kRgbRefusal =
    "Using the RGB color space is not possible in Standard mode. Lumora is switching to "
    "Advanced mode.";

// Where setPreciseValue would put the slider for value.
int sliderPositionFor(const PreciseSlider& slider, int value) {
    const int minimum = slider.preciseMinimum();
    const int clamped = std::clamp(value, minimum, slider.preciseMaximum());
    return minimum + (clamped - minimum) / slider.preciseStep() * slider.preciseStep();
}

QString paddedButtonText(const QString& text) {
    return QStringLiteral("  ") + text + QStringLiteral("  ");
}

}  // namespace

PreviewPageSimpleSidePanel::PreviewPageSimpleSidePanel(QWidget* parent)
    : PreviewPageSidePanel(parent) {
    setupUi(this);
    luminanceNRASlider->setPreciseMaximum(100);
    chrominanceNRASlider->setPreciseMaximum(100);
    luminanceSASlider->setPreciseMaximum(250);
    // The name labels keep the form's width unless their text needs more.
    for (QLabel* label :
         {luminanceChannelNRALabel, chrominanceChannelsNRALabel, luminanceChannelSALabel}) {
        const int width = std::max(label->minimumWidth(), label->sizeHint().width());
        label->setFixedWidth(width);
    }
    // One more pixel below every label of the amounts grid.
    for (int i = 0; i < nraLayout->count(); ++i) {
        if (auto* label = qobject_cast<QLabel*>(nraLayout->itemAt(i)->widget())) {
            QMargins m = label->contentsMargins();
            m.setBottom(m.bottom() + 1);
            label->setContentsMargins(m);
        }
    }
}

void PreviewPageSimpleSidePanel::connectToEditor() {
    PreviewPageSidePanel::connectToEditor();
    pairSliderWithLabel(luminanceNRASlider, luminancePercentNRALabel);
    pairSliderWithLabel(chrominanceNRASlider, chrominancePercentNRALabel);
    pairSliderWithLabel(luminanceSASlider, luminancePercentSALabel);
    connectToPageSlot(resetButton, "resetFilter()");
    connectToPageSlot(presetOpenButton, "loadPreset()");
    connectToPageSlot(presetSaveButton, "savePreset()");
    if (BaseFiltrationTaskEditorForm* window = editorForm()) {
        connect(window, &BaseFiltrationTaskEditorForm::beforeChangeEditorMode, this,
                &PreviewPageSimpleSidePanel::onBeforeChangeEditorMode);
        connect(window, &BaseFiltrationTaskEditorForm::editorModeChanged, this,
                &PreviewPageSimpleSidePanel::onEditorModeChanged);
    }
}

int PreviewPageSimpleSidePanel::colourModel() const {
    const PXTask* current = task();
    return current != nullptr ? current->profile->analysis.colourModel : 1;
}

bool PreviewPageSimpleSidePanel::checkStandardCompatibility(bool ask, bool loading,
                                                            bool& answered) {
    answered = false;
    const PXTask* current = task();
    if (current == nullptr) return true;
    const int model = colourModel();
    if (fitsStandardMode(*current->filterSettings, model)) return true;
    if (!ask) return false;
    if (model == 0) {
        showInformation(kRgbRefusal, this);
        return false;
    }
    answered = askToUseStandardMode(loading);
    return answered;
}

bool PreviewPageSimpleSidePanel::askToUseStandardMode(bool loading) {
    QMessageBox box(
        QMessageBox::Question, QMessageBox::tr("Confirm"),
        QString::fromLatin1(loading ? kKeepStandardQuestion : kSwitchToStandardQuestion),
        QMessageBox::NoButton, dialogParent(nullptr, false));
    QPushButton* yes = box.addButton(
        paddedButtonText(loading ? tr("Stay in Standard mode") : tr("Switch to Standard mode")),
        QMessageBox::YesRole);
    QPushButton* no = box.addButton(
        paddedButtonText(loading ? tr("Switch to Advanced mode") : tr("Stay in Advanced mode")),
        QMessageBox::NoRole);
    box.setDefaultButton(loading ? yes : no);
    if (const ApplicationStylist* stylist = ApplicationStylist::instance()) {
        stylist->fixButtonWidth(yes);
        stylist->fixButtonWidth(no);
    }
    box.exec();
    return box.clickedButton() == yes;
}

void PreviewPageSimpleSidePanel::simplifyToStandard() {
    PXTask* current = task();
    if (current == nullptr) return;
    const FilterSettings simplified = simplifiedToStandard(*current->filterSettings, colourModel());
    current->setFilterSettings(&simplified, false);
}

void PreviewPageSimpleSidePanel::onBeforeChangeEditorMode(int mode, Bool& allowed) {
    if (!allowed || mode != 0) return;
    bool answered = false;
    allowed = checkStandardCompatibility(true, false, answered) ? 1 : 0;
}

void PreviewPageSimpleSidePanel::onEditorModeChanged() {
    const BaseFiltrationTaskEditorForm* window = editorForm();
    if (window == nullptr || window->editorMode != 0) return;
    bool answered = false;
    if (!checkStandardCompatibility(false, false, answered)) simplifyToStandard();
}

void PreviewPageSimpleSidePanel::onPresetChanged(PXTask* changedTask, Bool dataChanged,
                                                 Bool nameChanged, Bool modifiedChanged) {
    BaseFiltrationTaskEditorForm* window = editorForm();
    const bool startedInStandard = window != nullptr && window->editorMode == 0;
    bool show = !startedInStandard;
    if (startedInStandard) {
        bool answered = false;
        show = checkStandardCompatibility(true, true, answered);
        if (!show) {
            window->setEditorMode(1);
            show = window->editorMode == 1;
        } else {
            show = !answered;
        }
    }
    if (!show) {
        // The user stays in Standard mode: the simplified settings come back
        // through presetChanged and are shown then.
        simplifyToStandard();
        return;
    }
    if (changedTask != nullptr && dataChanged) {
        const FilterSettings& s = *changedTask->filterSettings;
        updatingControls = true;
        showSetting(luminanceNRASlider, amountToPercent(s.channelReductionAmounts[0]));
        showSetting(luminanceSASlider, standardSharpeningPercent(s));
        showSetting(chrominanceNRASlider, amountToPercent(s.channelReductionAmounts[1]));
        updatingControls = false;
    }
    PreviewPageSidePanel::onPresetChanged(changedTask, dataChanged, nameChanged, modifiedChanged);
}

void PreviewPageSimpleSidePanel::updateFilterFromControls() {
    if (updatingControls) return;
    PXTask* current = task();
    if (current == nullptr) return;
    FilterSettings s = *current->filterSettings;
    bool changed = false;
    updateFloatSetting(s.channelReductionAmounts[0],
                       percentToAmount(luminanceNRASlider->preciseValue()), changed);
    // The sharpening fields are written only when their own slider moved off
    // the position the settings give it; otherwise an edit of another amount
    // would store 0 while channel-1 sharpening is off.
    const int sharpening = luminanceSASlider->preciseValue();
    if (sharpening != sliderPositionFor(*luminanceSASlider, standardSharpeningPercent(s))) {
        updateFloatSetting(s.sharpeningAmounts[0], percentToAmount(sharpening), changed);
        updateBoolSetting(s.channelSharpening[0], sharpening > 0 ? 1 : 0, changed);
    }
    updateFloatSetting(s.channelReductionAmounts[1],
                       percentToAmount(chrominanceNRASlider->preciseValue()), changed);
    s.channelReductionAmounts[2] = s.channelReductionAmounts[1];
    if (changed) current->setFilterSettings(&s, false);
}

void PreviewPageSimpleSidePanel::updateControlsState() {
    const PXTask* current = task();
    const bool colour = current == nullptr || current->inputImage->singleBuffer == 0;
    const std::initializer_list<QWidget*> chrominanceRow = {
        chrominanceChannelsNRALabel, chrominanceNRASlider, chrominancePercentNRALabel};
    for (QWidget* w : chrominanceRow) w->setEnabled(colour);
}

}  // namespace lumora
