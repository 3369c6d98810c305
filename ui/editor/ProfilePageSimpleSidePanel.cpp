/*
 * Shows the current task's profile and passes edits of its device texts back. onTaskChanged moves
 * the profileChanged connection to the new task, and onAfterTaskChanged then fills the fields
 * through the same onProfileChanged that handles later changes. updatingDeviceFields separates the
 * panel's own writes from the user's typing. File commands go to the page by slot name, and
 * updateControlsState derives what is enabled from the built and locked states.
 */
#include "ui/editor/ProfilePageSimpleSidePanel.h"

#include <QApplication>
#include <QMouseEvent>

#include "app/LumoraOptions.h"
#include "app/PXTask.h"
#include "engine/NoiseProfile.h"
#include "profiles/ProfileRatings.h"
#include "ui/editor/BaseFiltrationTaskEditorForm.h"
#include "ui/editor/CommonEditorPage.h"
#include "ui/editor/ProfileViewerDialog.h"
#include "ui/editor/ProfileWorkState.h"
#include "ui/viewer/ApplicationStylist.h"
#include "ui/viewer/TextFieldLimit.h"

namespace lumora {

namespace {

const char kEmptyFolderMessage[] =
    "Lumora could not find any profiles in the assigned Profile folder:\n %1\n\n"
    "Please either put some profiles to that folder or adjust its location using the "
    "Preferences dialog:\n  menu Tools > Preferences > Folders > Profile folder";

}  // namespace

ProfilePageSimpleSidePanel::ProfilePageSimpleSidePanel(QWidget* parent) : CommonSidePanel(parent) {
    setupUi(this);
    profileNameEdit->extension = QStringLiteral("dnp");
    // Sets the icon once now, since the signal connected below reports only later style changes.
    onStylistStyleChanged();
    profileNameEdit->setEmptyText(QStringLiteral("profile not ready"));
    profileNameEdit->setEmptyToolTip(QStringLiteral(
        "Build a noise profile by analysing a uniform area or load a ready-made profile."));
    profileNameEdit->emptyFolderMessage = QString::fromLatin1(kEmptyFolderMessage);
    // Before the panel hears of an edit: what it hands the task fits.
    TextFieldLimit::attach(deviceNameEdit, NoiseProfile::kDeviceNameSize - 1);
    // One less than the buffer size, which leaves room for the terminating zero that fromUtf8
    // relies on when the text is read back.
    TextFieldLimit::attach(deviceModeEdit, NoiseProfile::kDeviceModeTextSize - 1);
    connect(profileNameEdit, &FileNameEditWithPopup::beforeShowMenu, this,
            &ProfilePageSimpleSidePanel::onProfileEditBeforeShowMenu);
    connect(deviceNameEdit, &QLineEdit::textEdited, this,
            &ProfilePageSimpleSidePanel::onDeviceNameTextEdited);
    // Unlike textEdited above, textChanged also fires for setPlainText, so this slot depends on
    // updatingDeviceFields to ignore the panel's own writes.
    connect(deviceModeEdit, &QPlainTextEdit::textChanged, this,
            &ProfilePageSimpleSidePanel::onDeviceModeTextChanged);
    connect(deviceNameAndModeCaptionLabel, &DoubleClickableLabel::doubleClicked, this,
            &ProfilePageSimpleSidePanel::onDeviceNameAndModeCaptionLabelDblClicked);
    if (ApplicationStylist* stylist = ApplicationStylist::instance()) {
        connect(stylist, &ApplicationStylist::styleApplied, this,
                &ProfilePageSimpleSidePanel::onStylistStyleChanged);
    }
    matchFrame->hide();
}

void ProfilePageSimpleSidePanel::connectToEditor() {
    CommonSidePanel::connectToEditor();
    BaseFiltrationTaskEditorForm* window = editorForm();
    if (window == nullptr) return;
    // The slot is virtual, so this connection reaches the Advanced panel's override too;
    // connecting it again there would run it twice.
    connect(window, &BaseFiltrationTaskEditorForm::srcImageChanged, this,
            &ProfilePageSimpleSidePanel::onSrcImageChanged);
    // The page's profile commands, by name: any page that has them serves.
    connect(profileOpenButton, SIGNAL(clicked(bool)), page, SLOT(loadProfile()));
    connect(profileSaveButton, SIGNAL(clicked(bool)), page, SLOT(saveProfile()));
    connect(profileNameEdit, SIGNAL(fileSelected(QString)), page, SLOT(loadProfile(QString)));
    connect(profileInfoButton, SIGNAL(clicked(bool)), page, SLOT(showProfileViewer()));
}

bool ProfilePageSimpleSidePanel::profileBuilt() const {
    const PXTask* current = task();
    return current != nullptr && current->profile->analysis.built != 0;
}

bool ProfilePageSimpleSidePanel::profileLocked() const {
    return profileWorkerRunning(task());
}

// The old task is disconnected first, so that its later changes cannot overwrite the fields of the
// new one. Either pointer may be null.
void ProfilePageSimpleSidePanel::onTaskChanged(PXTask* oldTask, PXTask* newTask) {
    if (oldTask != nullptr) {
        disconnect(oldTask, &PXTask::profileChanged, this,
                   &ProfilePageSimpleSidePanel::onProfileChanged);
    }
    if (newTask != nullptr) {
        connect(newTask, &PXTask::profileChanged, this,
                &ProfilePageSimpleSidePanel::onProfileChanged);
    }
}

void ProfilePageSimpleSidePanel::onAfterTaskChanged() {
    // Reports everything as changed except a load from file. The call is virtual, so in Advanced
    // mode it refills the equalizer as well.
    onProfileChanged(task(), 1, 1, 0, 1, 1);
}

void ProfilePageSimpleSidePanel::onProfileChanged(PXTask* changed, Bool dataChanged,
                                                  Bool nameChanged, Bool, Bool changedFlagChanged,
                                                  Bool deviceNameModeChanged) {
    if (changed == nullptr) return;
    const NoiseProfile& profile = *changed->profile;
    const bool built = profile.analysis.built != 0;
    if (dataChanged) {
        // The rating is a fraction rounded to whole percent: 0.876 shows as 88%. Without a built
        // profile the label is empty.
        qualityLabel->setText(built ? qualityPercentText(qualityRating(profile)) : QString());
    }
    // Name and modified mark are set in one call, so a change of either refreshes both.
    if (nameChanged || changedFlagChanged) {
        profileNameEdit->setFileName(changed->profileName(), !built,
                                     changed->isProfileModified() != 0);
    }
    // While the user types, the flag is already set by the edit slot. Writing the text back at
    // that moment would move the cursor to another place.
    if (deviceNameModeChanged && !updatingDeviceFields) {
        updatingDeviceFields = true;
        deviceNameEdit->setText(QString::fromUtf8(profile.deviceName));
        deviceModeEdit->setPlainText(QString::fromUtf8(profile.deviceModeText));
        updatingDeviceFields = false;
    }
}

void ProfilePageSimpleSidePanel::updateControlsState() {
    const bool built = profileBuilt();
    const bool editable = !profileLocked();
    profileSaveButton->setEnabled(built);
    profileInfoButton->setEnabled(built);
    // A disabled label gets no mouse events, so its double-click commands also need a built,
    // unlocked profile.
    deviceNameAndModeCaptionLabel->setEnabled(built && editable);
    deviceNameEdit->setEnabled(built && editable);
    deviceModeEdit->setEnabled(built && editable);
    // Opening needs no built profile, as it is one way to get one, but it has to wait for a
    // running worker.
    profileOpenButton->setEnabled(editable);
    profileNameEdit->setEnabled(editable);
}

// Sets the flag around the call, so a profileChanged raised by setDeviceName does not come back
// into the field being edited.
void ProfilePageSimpleSidePanel::onDeviceNameTextEdited() {
    PXTask* current = task();
    if (updatingDeviceFields || current == nullptr) return;
    updatingDeviceFields = true;
    current->setDeviceName(deviceNameEdit->text());
    updatingDeviceFields = false;
}

void ProfilePageSimpleSidePanel::onDeviceModeTextChanged() {
    PXTask* current = task();
    if (updatingDeviceFields || current == nullptr) return;
    updatingDeviceFields = true;
    current->setDeviceMode(deviceModeEdit->toPlainText());
    updatingDeviceFields = false;
}

void ProfilePageSimpleSidePanel::onProfileEditBeforeShowMenu(QString& rootFolder) {
    // Written through the reference before the menu opens, so a changed profile folder counts from
    // the next opening. Without options the caller's value stays.
    if (lumoraOptions != nullptr) rootFolder = lumoraOptions->profileDir;
}

void ProfilePageSimpleSidePanel::onStylistStyleChanged() {
    if (const ApplicationStylist* stylist = ApplicationStylist::instance()) {
        profileNameEdit->setButtonIcon(stylist->profilePopupButtonIcon());
    }
}

// Nothing in the Standard panel depends on the source image; the Advanced panel overrides this to
// switch between colour and grey curves.
void ProfilePageSimpleSidePanel::onSrcImageChanged() {}

// Needs the left button with Shift. Adding Ctrl calls saveProfileEXIFToFile with 1, adding Alt
// calls it with 0, both together do nothing, and Shift alone calls updateEXIFByProfile.
void ProfilePageSimpleSidePanel::onDeviceNameAndModeCaptionLabelDblClicked(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const Qt::KeyboardModifiers keys = QApplication::keyboardModifiers();
    if (!(keys & Qt::ShiftModifier)) return;
    const bool ctrl = keys & Qt::ControlModifier;
    const bool alt = keys & Qt::AltModifier;
    if (ctrl && alt) return;
    if (ctrl || alt) {
        // Looked up by name at run time: the slot must be declared with a parameter spelled Bool,
        // or the call fails without effect on the page.
        QMetaObject::invokeMethod(page, "saveProfileEXIFToFile", Qt::DirectConnection,
                                  Q_ARG(Bool, Bool(ctrl)));
    } else {
        QMetaObject::invokeMethod(page, "updateEXIFByProfile", Qt::DirectConnection);
    }
}

}  // namespace lumora
