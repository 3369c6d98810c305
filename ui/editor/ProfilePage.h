#pragma once

#include <QElapsedTimer>
#include <QString>
#include <cstdint>

#include "ui/editor/CommonEditorPage.h"

class QMenu;

namespace lumora {

class ProfilePageAdvancedSidePanel;
class ProfilePageSimpleSidePanel;
class ProfilePageToolbar;
class ProfilePageView;
struct SelectionAnalysis;

// The "Device Noise Profile" page: the user selects a uniform area of the
// input image (or lets one be found), builds and fine-tunes the task's noise
// profile from it, and loads and saves profiles. Warnings about the
// selection show in a callout on it; the worker's progress shows in the page
// toolbar and the window title.
class ProfilePage : public CommonEditorPage {
    Q_OBJECT
public:
    explicit ProfilePage(QWidget* parent = nullptr);
    ~ProfilePage() override;

    ZoomView* createView(bool isMainView) override;
    void setupViewerArea(BaseFiltrationTaskEditorForm* window) override;
    // The selection's context menu, not yet shown; the caller owns it.
    QMenu* createSelectionMenu(QWidget* parent);
    // While the task's worker builds or fine-tunes the profile, its result
    // will replace the profile: nothing may edit or load one meanwhile.
    bool profileWorkRunning() const;

    ProfilePageToolbar* toolbar = nullptr;
    ProfilePageSimpleSidePanel* simplePanel = nullptr;
    ProfilePageAdvancedSidePanel* advancedProfilePanel = nullptr;
    ProfilePageView* view = nullptr;
    SelectionAnalysis* selectionAnalysis = nullptr;
    QElapsedTimer operationStartStamp;
    int64_t selectionBrightnessBins[3] = {-1, -1, -1};
    static int profilePageEventType;

signals:
    void eqMeasurementsChanged();

public slots:
    void onSelectionChanged(Bool operationInProgress);
    void onSelectionRightClicked();
    void loadDefaultProfileOnSetSrcImage() {}
    void onAfterTaskChanged() override;
    void onFinishedBuildProfile(PXTask* task, Bool success);
    void onFinishedAutoFineTune(PXTask* task, Bool success);
    void onFinishedFineTune(PXTask* task, Bool success);
    void onFinishedPrepareProfileInBG(PXTask* task);
    void onProfileChanged();
    void onTaskProgressUpdated();
    void onOptionsChanged();
    void updateProgressIcon();
    void onTaskChanged(PXTask* oldTask, PXTask* newTask) override;
    void onEditorModeChanged() override;
    void updateMenuItemsState() override;
    void autoBuildProfile();
    void autoBuildProfileWithCalibrationTarget() {}
    void loadProfile();
    void loadProfile(const QString& fileName);
    void saveProfile();
    void autoMatchProfile() {}
    void newProfile();
    void smartProfile() {}
    void autoFineTune();
    void showProfileViewer();
    void fineTune();
    void autoComplete();
    void undoLastMeasurement();
    void resetEqualizer();
    void updateEXIFByProfile();
    void saveProfileEXIFToFile(Bool generateSpecialName);

protected:
    bool event(QEvent* event) override;

private:
    void updateSelectionHint();
    void buildProfileFromSelection(bool withFrame);
    void startAutoProfile(bool scaledArea);
    void loadProfileFromFile(const QString& path);
    void finishOperation(const char* title);
    // The remembered save folder, or the open folder when it is gone.
    QString profileSaveFolder() const;
    // The file to write for the save dialog's answer (SaveFileNames.h); the
    // dialog lists the files the filter names. Empty when the user cancelled
    // or declined to replace an existing file.
    QString askProfileFileName(const QString& caption, const QString& proposedName,
                               const QString& filter, const QString& suffixAfterDnp);
    PXTask* currentTask() const;
    bool inputHasPixels() const;
    QRect selectionArea() const;
};

}  // namespace lumora
