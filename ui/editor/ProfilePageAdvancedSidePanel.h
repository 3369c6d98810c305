#pragma once

#include <QSignalMapper>
#include <QToolButton>
#include <QWidget>
#include <cstdint>

#include "ui/editor/ProfilePageSimpleSidePanel.h"
#include "ui_profilePageAdvancedSidePanelLowerPart.h"

namespace lumora {

struct EqualizerPointStyle;
struct NoiseLevelEntry;

// The fine-tuning part below the Advanced-mode profile panel: the
// equalizer and its buttons.
class ProfilePageAdvancedSidePanelLowerPart : public QWidget,
                                              public Ui::profilePageAdvancedSidePanelLowerPart {
    Q_OBJECT
public:
    explicit ProfilePageAdvancedSidePanelLowerPart(QWidget* parent = nullptr);
};

// The profile page's side panel in Advanced mode: the Standard-mode panel
// plus the equalizer of the profile's noise levels, one curve per channel of
// the profile's colour model over the nine brightness bins, in percent above
// the unit level. Every edit of a curve goes to the current task, one batch
// per drag.
class ProfilePageAdvancedSidePanel : public ProfilePageSimpleSidePanel {
    Q_OBJECT
public:
    explicit ProfilePageAdvancedSidePanel(QWidget* parent = nullptr);

    // Also connects the page's selection bins and its fine-tuning commands.
    void connectToEditor() override;

    EqualizerWidget* equalizer() const { return lowerPart->equalizer; }

    ProfilePageAdvancedSidePanelLowerPart* lowerPart;
    QSignalMapper mapper;
    // The channel buttons of the lower part: all channels, red, green, blue.
    QToolButton* rgbButton;
    QToolButton* redButton;
    QToolButton* greenButton;
    QToolButton* blueButton;
    int lowerPartIndex = -1;
    bool stretchInserted = false;
    bool updatingFromEqualizer = false;
    // The page's brightness bins (0..8, -1 none) of the selection's three
    // channels; the page points this at its own array. Null: no selection.
    const int64_t* selectionBrightnessBins = nullptr;

public slots:
    void setEqPrimarySeries(int seriesIndex);
    void onEqValueChanged(int seriesIndex, int index, double oldValue, double newValue,
                          bool changeInProgress);
    void onEqMeasurementsChanged();
    void onStylistStyleChanged();
    void updateControlsState() override;
    void onSrcImageChanged() override;
    void onProfileChanged(PXTask* task, Bool dataChanged, Bool nameChanged, Bool loadedFromFile,
                          Bool changedFlagChanged, Bool deviceNameModeChanged) override;

private:
    // Index 0 all channels, then series 0, 1, 2.
    QToolButton* channelButton(int index) const;
    void applyEqualizerAppearance();
    void updatePointStyle(int series, int point, const NoiseLevelEntry& entry);
    int pointRadius(int series, int point) const;
    void updatePointRadii();
    bool isGrayscaleSource() const;
    bool selectionAllowsFineTuning() const;
    void followBuiltStateWithStretch(bool built);
};

}  // namespace lumora
