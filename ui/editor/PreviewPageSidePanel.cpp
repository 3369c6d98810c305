#include "ui/editor/PreviewPageSidePanel.h"

#include <QMetaObject>
#include <algorithm>
#include <cmath>

#include "app/LumoraOptions.h"
#include "app/PXTask.h"
#include "ui/editor/BaseFiltrationTaskEditorForm.h"
#include "ui/editor/CommonEditorPage.h"
#include "ui/viewer/ApplicationStylist.h"
#include "ui/viewer/EditableLabel.h"
#include "ui/viewer/FileNameEditWithPopup.h"
#include "ui/viewer/PreciseSlider.h"

namespace lumora {

namespace {

constexpr int kPercentStep = 5;

const char* const kEmptyPresetFolderMessage =
    "Lumora could not find any presets in the assigned Preset folder:\n %1\n\n"
    "Please either put some presets to that folder or adjust its location using the "
    "Preferences dialog:\n  menu Tools > Preferences > Folders > Preset folder";

// Makes a label placed by hand as high as a line of its font, centred on
// its row, so that a large font's digits are not cut at the top and bottom;
// the row's text stays where it was.
void fitLabelToItsLine(EditableLabel* label) {
    const int extra = label->fontMetrics().height() - label->height();
    if (extra <= 0) return;
    label->setGeometry(label->x(), label->y() - extra / 2, label->width(), label->height() + extra);
}

// Widens a label that cannot show the widest text of its range ("+150%"),
// which would otherwise lose its sign at the left edge. A label placed by a
// layout gets the width; one placed by hand grows to the left and its
// slider, left of it on the same row, gives up the room.
void fitLabelToItsValues(PreciseSlider* slider, EditableLabel* label) {
    const int needed = label->widestValueWidth();
    const int extra = needed - label->width();
    label->setMaximumWidth(std::max(label->maximumWidth(), needed));
    label->setMinimumWidth(std::max(label->minimumWidth(), needed));
    const QWidget* parent = label->parentWidget();
    if (parent == nullptr || parent->layout() != nullptr) return;
    fitLabelToItsLine(label);
    if (extra <= 0) return;
    label->setGeometry(label->x() - extra, label->y(), needed, label->height());
    const int room = label->x() - 2 - slider->x();
    if (slider->x() < label->x() && slider->x() + slider->width() > label->x() - 2) {
        slider->resize(std::max(room, 0), slider->height());
    }
}

}  // namespace

QString percentText(int value, bool signedRange) {
    const QString sign = signedRange && value >= 0 ? QStringLiteral("+") : QString();
    return sign + QString::number(value) + QLatin1Char('%');
}

PreviewPageSidePanel::PreviewPageSidePanel(QWidget* parent) : CommonSidePanel(parent) {}

PreviewPageSidePanel::~PreviewPageSidePanel() = default;

void PreviewPageSidePanel::connectToEditor() {
    CommonSidePanel::connectToEditor();
    FileNameEditWithPopup* field = presetNameField();
    field->extension = QStringLiteral("lfp");
    field->emptyFolderMessage = QString::fromLatin1(kEmptyPresetFolderMessage);
    // The field renews its button on a theme change, so the icon is set
    // after it: this connection is made after the field's own.
    if (ApplicationStylist* stylist = ApplicationStylist::instance()) {
        connect(stylist, &ApplicationStylist::styleApplied, this,
                &PreviewPageSidePanel::onStylistStyleChanged);
    }
    onStylistStyleChanged();
    connect(field, &FileNameEditWithPopup::beforeShowMenu, this,
            &PreviewPageSidePanel::onPresetEditBeforeShowMenu);
    if (page != nullptr && page->metaObject()->indexOfSlot("loadPreset(QString)") >= 0) {
        connect(field, SIGNAL(fileSelected(QString)), page, SLOT(loadPreset(QString)));
    }
}

void PreviewPageSidePanel::connectToPageSlot(QObject* button, const char* slotSignature) {
    if (page == nullptr) return;
    const QByteArray normalised = QMetaObject::normalizedSignature(slotSignature);
    if (page->metaObject()->indexOfSlot(normalised.constData()) < 0) return;
    // The string form of SLOT(), as the page's slot is found by name.
    connect(button, SIGNAL(clicked(bool)), page, ("1" + normalised).constData());
}

void PreviewPageSidePanel::pairSliderWithLabel(PreciseSlider* slider, EditableLabel* label) {
    slider->setPreciseStep(kPercentStep);
    connect(slider, &PreciseSlider::preciseValueChanged, this,
            &PreviewPageSidePanel::onSliderValueChanged);
    sliderToLabel[slider] = label;
    labelToSlider[label] = slider;
    label->setRange(slider->preciseMinimum(), slider->preciseMaximum(), kPercentStep,
                    QLatin1Char('%'));
    label->setEditorMargins(4, 0);
    fitLabelToItsValues(slider, label);
    connect(label, &EditableLabel::valueEdited, this, &PreviewPageSidePanel::onLabelValueEdited);
}

void PreviewPageSidePanel::updateFloatSetting(float& field, float value, bool& changed) {
    if (field == value) return;  // false for a NaN on either side
    field = value;
    changed = true;
}

void PreviewPageSidePanel::updateBoolSetting(uint8_t& field, uint8_t value, bool& changed) {
    if (field == value) return;
    field = value;
    changed = true;
}

void PreviewPageSidePanel::showSetting(PreciseSlider* slider, int percent) {
    slider->setPreciseValue(percent);
    if (EditableLabel* label = sliderToLabel.value(slider, nullptr)) {
        label->setText(percentText(percent, slider->preciseMinimum() < 0));
    }
}

void PreviewPageSidePanel::onSliderValueChanged(int value) {
    auto* slider = qobject_cast<PreciseSlider*>(sender());
    EditableLabel* label = sliderToLabel.value(slider, nullptr);
    if (label == nullptr) return;
    label->setText(percentText(value, slider->preciseMinimum() < 0));
    updateFilterFromControls();
}

void PreviewPageSidePanel::onLabelValueEdited(int value) {
    auto* label = qobject_cast<EditableLabel*>(sender());
    PreciseSlider* slider = labelToSlider.value(label, nullptr);
    if (slider == nullptr) return;
    slider->setPreciseValue(value);
    updateFilterFromControls();
}

void PreviewPageSidePanel::onPresetEditBeforeShowMenu(QString& folder) {
    if (lumoraOptions != nullptr) folder = lumoraOptions->presetDir;
}

void PreviewPageSidePanel::onStylistStyleChanged() {
    // A theme may change the labels' font.
    for (auto pair = sliderToLabel.cbegin(); pair != sliderToLabel.cend(); ++pair) {
        fitLabelToItsValues(pair.key(), pair.value());
    }
    const ApplicationStylist* stylist = ApplicationStylist::instance();
    FileNameEditWithPopup* field = presetNameField();
    if (stylist != nullptr && field != nullptr) {
        field->setButtonIcon(stylist->presetPopupButtonIcon());
    }
}

void PreviewPageSidePanel::onTaskChanged(PXTask* oldTask, PXTask* newTask) {
    if (oldTask != nullptr) {
        disconnect(oldTask, &PXTask::presetChanged, this, &PreviewPageSidePanel::onPresetChanged);
    }
    if (newTask != nullptr) {
        connect(newTask, &PXTask::presetChanged, this, &PreviewPageSidePanel::onPresetChanged);
    }
}

void PreviewPageSidePanel::onAfterTaskChanged() {
    onPresetChanged(task(), true, true, true);
}

void PreviewPageSidePanel::onPresetChanged(PXTask* changedTask, Bool, Bool nameChanged,
                                           Bool modifiedChanged) {
    if (changedTask == nullptr || !(nameChanged || modifiedChanged)) return;
    presetNameField()->setFileName(changedTask->presetName(), false,
                                   changedTask->isPresetModified() != 0);
}

}  // namespace lumora
