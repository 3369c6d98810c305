/*
 * Resolves the window and its task through the page on demand and ties three empty default
 * handlers to the window's signals.
 */
#include "ui/editor/CommonSidePanel.h"

#include "app/PXTask.h"
#include "ui/editor/BaseFiltrationTaskEditorForm.h"
#include "ui/editor/CommonEditorPage.h"

namespace lumora {

CommonSidePanel::CommonSidePanel(QWidget* parent) : QWidget(parent) {}

BaseFiltrationTaskEditorForm* CommonSidePanel::editorForm() const {
    return page ? page->form : nullptr;
}

PXTask* CommonSidePanel::task() const {
    BaseFiltrationTaskEditorForm* window = editorForm();
    return window ? window->task : nullptr;
}

// Needs the page and its form set first; otherwise it returns without connecting. A second call
// would make each slot run twice per signal.
void CommonSidePanel::connectToEditor() {
    BaseFiltrationTaskEditorForm* window = editorForm();
    if (!window) return;
    // Direct connections run the slots inside the emit, before the window continues; being
    // virtual, they reach a subclass's override.
    connect(window, &BaseFiltrationTaskEditorForm::controlsStateChanged, this,
            &CommonSidePanel::updateControlsState, Qt::DirectConnection);
    connect(window, &BaseFiltrationTaskEditorForm::taskChanged, this,
            &CommonSidePanel::onTaskChanged, Qt::DirectConnection);
    connect(window, &BaseFiltrationTaskEditorForm::afterTaskChanged, this,
            &CommonSidePanel::onAfterTaskChanged, Qt::DirectConnection);
}

void CommonSidePanel::onTaskChanged(PXTask*, PXTask*) {}

void CommonSidePanel::onAfterTaskChanged() {}

void CommonSidePanel::updateControlsState() {}

}  // namespace lumora
