/*
 * Forwards the strip's buttons to the profile page and enables them from the task's profile and
 * the view's selection. connectToEditor must find the page first; until then updateControlsState
 * returns at once.
 */
#include "ui/editor/ProfilePageToolbar.h"

#include "app/PXTask.h"
#include "engine/NoiseProfile.h"
#include "ui/editor/BaseFiltrationTaskEditorForm.h"
#include "ui/editor/ProfilePage.h"
#include "ui/viewer/ProfilePageView.h"

namespace lumora {

ProfilePageToolbar::ProfilePageToolbar(QWidget* parent) : CommonToolbar(parent) {
    setupUi(this);
    autoMatchButton->hide();
}

void ProfilePageToolbar::connectToEditor() {
    CommonToolbar::connectToEditor();
    // Stays null for a page of another type, and the toolbar then connects nothing.
    profilePage = qobject_cast<ProfilePage*>(page);
    if (profilePage == nullptr) return;
    connect(autoProfileButton, &QPushButton::clicked, profilePage, &ProfilePage::autoBuildProfile);
    connect(loadProfileButton, &QPushButton::clicked, profilePage,
            qOverload<>(&ProfilePage::loadProfile));
    connect(autoMatchButton, &QPushButton::clicked, profilePage, &ProfilePage::autoMatchProfile);
    connect(autoFineTuneButton, &QPushButton::clicked, profilePage, &ProfilePage::autoFineTune);
}

void ProfilePageToolbar::updateControlsState() {
    if (profilePage == nullptr || profilePage->form == nullptr) return;
    const PXTask* task = profilePage->form->task;
    autoFineTuneButton->setEnabled(task != nullptr && task->profile->analysis.built != 0);
    const ProfilePageView* view = profilePage->view;
    // No selection places no limit; an existing one needs both sides at 32 or more, so 31 by 100
    // disables Auto Profile.
    const bool sizeAllows = view == nullptr || !view->hasSelection ||
                            (view->selection.width() >= 32 && view->selection.height() >= 32);
    autoProfileButton->setEnabled(sizeAllows);
    loadProfileButton->setEnabled(true);
}

}  // namespace lumora
