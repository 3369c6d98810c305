/*
 * Adds an equalizer to the Standard-mode panel and keeps it in step with the current task in both
 * directions. Profile changes come in through onProfileChanged, which refills values and point
 * styles; a drag goes out through onEqValueChanged, which hands the level to the task. Both set
 * updatingFromEqualizer, so a profile change arriving meanwhile does not rewrite the curves. A
 * single-buffer source image turns the widget into one grey curve, series 1. Series -1 stands for
 * all channels.
 */
#include "ui/editor/ProfilePageAdvancedSidePanel.h"

#include <QActionGroup>
#include <QBoxLayout>

#include "app/PXTask.h"
#include "engine/NoiseProfile.h"
#include "imagefiles/ImageIO.h"
#include "ui/editor/BaseFiltrationTaskEditorForm.h"
#include "ui/editor/CommonEditorPage.h"
#include "ui/editor/EqualizerWidget.h"
#include "ui/viewer/ApplicationStylist.h"
#include "ui/viewer/ZoomSelectView.h"

namespace lumora {

namespace {

// Indexed by 2 * primary + selected in pointRadius, so the order matters: plain point 2, selected
// bin 3, primary series 3, both 4.
const int pointRadiusTable[4] = {2, 3, 3, 4};

// The active and inactive colours are for a curve's line, and barEnd pairs with a black bar start.
// Light and dark fill and outline a measured point.
struct SeriesColours {
    QColor active;
    QColor inactive;
    QColor barEnd;
    QColor light;
    QColor dark;
};

const SeriesColours seriesColours[3] = {
    {QColor(192, 0, 0), QColor(255, 160, 160), QColor(255, 0, 0), QColor(255, 96, 96),
     QColor(192, 0, 0)},
    {QColor(0, 128, 0), QColor(160, 192, 160), QColor(0, 255, 0), QColor(64, 220, 64),
     QColor(0, 96, 0)},
    {QColor(0, 0, 192), QColor(160, 160, 255), QColor(0, 0, 255), QColor(128, 128, 255),
     QColor(0, 0, 192)},
};

// The equalizer shows a level as percent above the unit level 1.0.
double levelToValue(float level) {
    // Level 0 gives -100, 1.5 gives 50 and 3.0 gives 200. onEqValueChanged applies the inverse,
    // value / 100 + 1, so the two formulas must change together.
    return (double(level) - 1.0) * 100.0;
}

}  // namespace

ProfilePageAdvancedSidePanelLowerPart::ProfilePageAdvancedSidePanelLowerPart(QWidget* parent)
    : QWidget(parent) {
    setupUi(this);
}

// The button pointers are copied out of lowerPart, so lowerPart has to stay declared before them
// in the class.
ProfilePageAdvancedSidePanel::ProfilePageAdvancedSidePanel(QWidget* parent)
    : ProfilePageSimpleSidePanel(parent),
      lowerPart(new ProfilePageAdvancedSidePanelLowerPart(this)),
      rgbButton(lowerPart->rgbButton),
      redButton(lowerPart->redButton),
      greenButton(lowerPart->greenButton),
      blueButton(lowerPart->blueButton) {
    if (auto* box = qobject_cast<QBoxLayout*>(deviceNoiseProfileWidget->layout())) {
        // Taken before the widget is added, so it is the lower part's own position; it stays -1 if
        // the layout is not a box.
        lowerPartIndex = box->count();
        box->addWidget(lowerPart, 0);
    }
    auto* group = new QActionGroup(this);
    group->setExclusive(true);
    for (int i = 0; i < 4; ++i) {
        QToolButton* button = channelButton(i);
        auto* action = new QAction(button->icon(), button->toolTip(), button);
        action->setCheckable(true);
        action->setChecked(i == 0);
        button->setDefaultAction(action);
        group->addAction(action);
        // Buttons 0 to 3 map to series -1 to 2. The mapper's map() finds the action through
        // sender(), which is why the bool of triggered is dropped.
        mapper.setMapping(action, i - 1);
        connect(action, &QAction::triggered, &mapper, qOverload<>(&QSignalMapper::map));
    }
    connect(&mapper, &QSignalMapper::mappedInt, this,
            &ProfilePageAdvancedSidePanel::setEqPrimarySeries);

    EqualizerWidget* eq = equalizer();
    eq->beginUpdate();
    // These limits correspond to levels 0 to 3.0. With clamping to the maximum off,
    // onEqValueChanged still tests for values beyond them.
    eq->setMinimum(-100);
    eq->setMaximum(200);
    eq->setClampToMaximum(false);
    eq->setStep(5);
    eq->setSeriesCount(3);
    eq->setPointCount(9);
    applyEqualizerAppearance();
    for (int s = 0; s < 3; ++s) {
        EqualizerSeriesStyle style;
        style.activeLineColor = seriesColours[s].active;
        style.inactiveLineColor = seriesColours[s].inactive;
        style.barStartColor = Qt::black;
        style.barEndColor = seriesColours[s].barEnd;
        eq->setSeriesStyle(s, style);
    }
    eq->endUpdate();

    connect(eq, &EqualizerWidget::valueChanged, this,
            &ProfilePageAdvancedSidePanel::onEqValueChanged);
    connect(eq, &EqualizerWidget::seriesGraphClicked, this,
            &ProfilePageAdvancedSidePanel::setEqPrimarySeries);
    // The base constructor connected its own, non-virtual onStylistStyleChanged, so a style change
    // runs both slots: one for the popup icon, this one for the equalizer.
    if (ApplicationStylist* stylist = ApplicationStylist::instance()) {
        connect(stylist, &ApplicationStylist::styleApplied, this,
                &ProfilePageAdvancedSidePanel::onStylistStyleChanged);
    }
}

// The index is not checked here; callers must pass 0 to 3.
QToolButton* ProfilePageAdvancedSidePanel::channelButton(int index) const {
    QToolButton* const buttons[4] = {rgbButton, redButton, greenButton, blueButton};
    return buttons[index];
}

void ProfilePageAdvancedSidePanel::connectToEditor() {
    ProfilePageSimpleSidePanel::connectToEditor();
    if (page == nullptr) return;
    // The page's fine-tuning commands and its selection signal, by name.
    connect(page, SIGNAL(eqMeasurementsChanged()), this, SLOT(onEqMeasurementsChanged()));
    // String-based connections are resolved at run time: renaming one of these slots in the page
    // still compiles, and the button then does nothing but log a warning.
    connect(lowerPart->manualFineTuneButton, SIGNAL(clicked(bool)), page, SLOT(fineTune()));
    connect(lowerPart->autoCompleteButton, SIGNAL(clicked(bool)), page, SLOT(autoComplete()));
    connect(lowerPart->undoButton, SIGNAL(clicked(bool)), page, SLOT(undoLastMeasurement()));
    connect(lowerPart->resetButton, SIGNAL(clicked(bool)), page, SLOT(resetEqualizer()));
}

// Builds the whole appearance anew on each call. Without a stylist the theme colours keep the
// defaults of EqualizerAppearance.
void ProfilePageAdvancedSidePanel::applyEqualizerAppearance() {
    EqualizerAppearance look;
    const QPalette& colours = palette();
    if (const ApplicationStylist* stylist = ApplicationStylist::instance()) {
        look.gridColor = stylist->equalizerGridColor(colours);
        look.referenceLineColor = stylist->equalizerReferenceLineColor(colours);
        look.labelColor = stylist->equalizerLabelColor(colours);
        look.markerHaloColor = stylist->equalizerMarkerHaloColor(colours);
        look.markerColor = stylist->equalizerMarkerColor();
    }
    look.gridStep = 50;
    look.referenceValue = 0;
    look.labelStep = 100;
    look.labelFormat = QStringLiteral("%1%");
    look.leftMargin = 2;
    look.topMargin = 4;
    look.rightMargin = 2;
    look.bottomMargin = 4;
    look.barStartColor = Qt::black;
    look.barEndColor = Qt::white;
    equalizer()->setAppearance(look);
}

void ProfilePageAdvancedSidePanel::onStylistStyleChanged() {
    applyEqualizerAppearance();
}

// False as well when there is no task or its image is not allocated, so the panel then behaves as
// for colour.
bool ProfilePageAdvancedSidePanel::isGrayscaleSource() const {
    const PXTask* current = task();
    return current != nullptr && current->inputImage->allocated &&
           current->inputImage->singleBuffer;
}

// A null bin array means no point is selected, and a bin of -1 matches no point. For example, the
// selected bin of a series that is not primary uses index 1, radius 3.
int ProfilePageAdvancedSidePanel::pointRadius(int series, int point) const {
    if (series < 0 || series > 2) return 3;
    const bool primary = equalizer()->primarySeries() == series;
    const bool selectedBin =
        selectionBrightnessBins != nullptr && selectionBrightnessBins[series] == point;
    return pointRadiusTable[2 * int(primary) + int(selectedBin)];
}

// The tests run by priority: clipped, too high, estimated or unmeasured, then measured. An entry
// both clipped and estimated is therefore drawn black and white, not yellow.
void ProfilePageAdvancedSidePanel::updatePointStyle(int series, int point,
                                                    const NoiseLevelEntry& entry) {
    const bool greySeries = series == 1 && isGrayscaleSource();
    const int colourIndex = std::min(std::max(series, 0), 2);
    const QColor grid = equalizer()->appearance().gridColor;
    EqualizerPointStyle style;
    if (entry.clippedMeasurement) {
        style.fillColor = Qt::black;
        style.borderColor = Qt::white;
    } else if (entry.tooHigh) {
        style.fillColor = grid;
        style.borderColor = grid;
    } else if (entry.estimated || entry.measurementCount <= 0) {
        style.fillColor = Qt::yellow;
        style.borderColor = greySeries ? QColor(Qt::black) : seriesColours[colourIndex].dark;
    } else if (greySeries) {
        style.fillColor = QColor(96, 96, 96);
        style.borderColor = Qt::black;
    } else {
        style.fillColor = seriesColours[colourIndex].light;
        style.borderColor = seriesColours[colourIndex].dark;
    }
    // setPointStyle takes the complete style, so the radius is worked out again here or the
    // selection mark would be lost.
    style.radius = pointRadius(series, point);
    equalizer()->setPointStyle(series, point, style);
}

// Reads each style back and changes only its radius, which keeps the colours that updatePointStyle
// chose from the profile.
void ProfilePageAdvancedSidePanel::updatePointRadii() {
    EqualizerWidget* eq = equalizer();
    eq->beginUpdate();
    for (int s = 0; s < eq->seriesCount(); ++s) {
        for (int p = 0; p < eq->pointCount(); ++p) {
            EqualizerPointStyle style = eq->pointStyle(s, p);
            style.radius = pointRadius(s, p);
            eq->setPointStyle(s, p, style);
        }
    }
    eq->endUpdate();
}

void ProfilePageAdvancedSidePanel::onProfileChanged(PXTask* changed, Bool dataChanged,
                                                    Bool nameChanged, Bool loadedFromFile,
                                                    Bool changedFlagChanged,
                                                    Bool deviceNameModeChanged) {
    ProfilePageSimpleSidePanel::onProfileChanged(changed, dataChanged, nameChanged, loadedFromFile,
                                                 changedFlagChanged, deviceNameModeChanged);
    // The base part above has already refreshed name, quality and device texts. Only the curves
    // are left alone here, when the levels did not change, no profile is built or the equalizer
    // itself is the source of the change.
    if (changed == nullptr || !dataChanged || !changed->profile->analysis.built ||
        updatingFromEqualizer) {
        return;
    }
    updatingFromEqualizer = true;
    EqualizerWidget* eq = equalizer();
    eq->beginUpdate();
    const NoiseLevelTables& tables = changed->profile->levelTables;
    for (int bin = 0; bin < kBrightnessBins; ++bin) {
        for (int channel = 0; channel < kLevelPlanes; ++channel) {
            const NoiseLevelEntry& entry = tables.tables[channel][bin];
            eq->setValue(channel, bin, levelToValue(entry.level));
            updatePointStyle(channel, bin, entry);
        }
    }
    eq->endUpdate();
    updatingFromEqualizer = false;
}

// Sends one moved point to the task. The flag stays set until endProfileUpdate has returned, so
// profile changes signalled inside the batch do not refill the curves under the mouse.
void ProfilePageAdvancedSidePanel::onEqValueChanged(int seriesIndex, int index, double,
                                                    double newValue, bool changeInProgress) {
    PXTask* current = task();
    if (current == nullptr) return;
    updatingFromEqualizer = true;
    current->beginProfileUpdate();
    EqualizerWidget* eq = equalizer();
    eq->beginUpdate();
    const bool grey = isGrayscaleSource();
    // The ends themselves count as inside: 200 is in range, 201 is not.
    const bool outOfRange = newValue < -100 || newValue > 200;
    for (int channel = 0; channel < kLevelPlanes; ++channel) {
        // A grey source has one visible curve standing for all the planes, so its value is written
        // to each of them; a colour source changes just the edited one.
        if (channel != seriesIndex && !grey) continue;
        const NoiseLevelEntry* entry = current->setFineTuningValue(
            channel, index, float(newValue / 100.0 + 1.0), 1, Bool(outOfRange), 0);
        if (channel != seriesIndex) eq->setValue(channel, index, newValue);
        if (entry != nullptr) updatePointStyle(seriesIndex, index, *entry);
    }
    eq->endUpdate();
    // Passes 0 while the drag goes on and 1 for its last change.
    current->endProfileUpdate(Bool(!changeInProgress));
    updatingFromEqualizer = false;
}

// Reached from the channel buttons, from a click on a curve and from onSrcImageChanged. A grey
// source refuses -1, since its one curve must stay primary.
void ProfilePageAdvancedSidePanel::setEqPrimarySeries(int seriesIndex) {
    if (isGrayscaleSource() && seriesIndex == -1) return;
    EqualizerWidget* eq = equalizer();
    eq->beginUpdate();
    eq->setPrimarySeries(seriesIndex);
    for (int s = 0; s < eq->seriesCount(); ++s) {
        EqualizerSeriesStyle style = eq->seriesStyle(s);
        style.active = seriesIndex == -1 || seriesIndex == s;
        eq->setSeriesStyle(s, style);
    }
    eq->endUpdate();
    // Radii depend on the primary series, so they are recomputed after it has been set.
    updatePointRadii();
    const int button = seriesIndex + 1;
    // Keeps the buttons right when the choice came from a curve. setChecked does not emit
    // triggered, so this does not loop back through the mapper.
    if (button >= 0 && button < 4) channelButton(button)->defaultAction()->setChecked(true);
}

void ProfilePageAdvancedSidePanel::onEqMeasurementsChanged() {
    updatePointRadii();
}

// Both sides must reach 16: a selection of 16 by 16 passes, 100 by 15 does not.
bool ProfilePageAdvancedSidePanel::selectionAllowsFineTuning() const {
    const auto* view = page != nullptr ? qobject_cast<ZoomSelectView*>(page->mainView) : nullptr;
    if (view == nullptr || !view->hasSelection) return false;
    const QRect area = view->selection;
    return area.width() >= 16 && area.height() >= 16;
}

// The stretch goes in at the lower part's index and pushes that part one place down.
// stretchInserted makes repeated calls harmless; without it a second removal would take the lower
// part itself out of the layout.
void ProfilePageAdvancedSidePanel::followBuiltStateWithStretch(bool built) {
    if (built == stretchInserted || lowerPartIndex == -1) return;
    auto* box = qobject_cast<QBoxLayout*>(deviceNoiseProfileWidget->layout());
    if (box == nullptr) return;
    if (built) {
        box->insertStretch(lowerPartIndex, 4);
    } else {
        // takeAt gives up ownership of the layout item, so it is deleted here.
        delete box->takeAt(lowerPartIndex);
    }
    stretchInserted = built;
}

void ProfilePageAdvancedSidePanel::updateControlsState() {
    ProfilePageSimpleSidePanel::updateControlsState();
    const PXTask* current = task();
    const bool built = profileBuilt();
    const bool editable = !profileLocked();
    const bool grey = isGrayscaleSource();
    lowerPart->setVisible(built);
    lowerPart->channelButtonsWidget->setVisible(!grey);
    lowerPart->line1Widget->setVisible(!grey);
    lowerPart->manualFineTuneButton->setEnabled(built && editable && selectionAllowsFineTuning());
    // The null test has to precede the read of levelTables, as current may be null.
    lowerPart->undoButton->setEnabled(built && editable && current != nullptr &&
                                      current->profile->levelTables.undoAvailable);
    // Every other control of the lower part edits the profile, which a
    // running profile worker is about to replace.
    lowerPart->autoCompleteButton->setEnabled(editable);
    lowerPart->resetButton->setEnabled(editable);
    equalizer()->setEnabled(editable);
    followBuiltStateWithStretch(built);
}

void ProfilePageAdvancedSidePanel::onSrcImageChanged() {
    const PXTask* current = task();
    if (current == nullptr || !current->inputImage->allocated) return;
    const bool grey = isGrayscaleSource();
    EqualizerWidget* eq = equalizer();
    // The visibility of series 0 records which mode the widget is in, so a new image of the same
    // kind returns here and keeps the user's choice of channel.
    if (eq->seriesStyle(0).visible == !grey) return;
    eq->beginUpdate();
    setEqPrimarySeries(grey ? 1 : -1);
    for (int s : {0, 2}) {
        EqualizerSeriesStyle style = eq->seriesStyle(s);
        style.visible = !grey;
        eq->setSeriesStyle(s, style);
    }
    // Read after setEqPrimarySeries has run; a copy taken earlier would write back an outdated
    // active flag.
    EqualizerSeriesStyle middle = eq->seriesStyle(1);
    middle.activeLineColor = grey ? QColor(Qt::black) : seriesColours[1].active;
    middle.barEndColor = grey ? QColor(Qt::white) : seriesColours[1].barEnd;
    eq->setSeriesStyle(1, middle);
    // Only series 1 has point colours that depend on the grey mode, so the other two need no
    // restyling.
    for (int bin = 0; bin < kBrightnessBins; ++bin) {
        updatePointStyle(1, bin, current->profile->levelTables.tables[1][bin]);
    }
    eq->endUpdate();
}

}  // namespace lumora
