#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

namespace lumora {
class FiltrationTaskEditorForm;
class PXTask;
struct MessageBoxRequest;
}  // namespace lumora

namespace lumora::testing {

// What the configuration component provides around the editor window: the
// settings stores in a fresh temporary folder, the process-wide state and
// the Qt application (offscreen, fixed font) for the object's lifetime.
class EditorEnvironment {
public:
    // beforeStart runs with the root once the settings paths point below it
    // and before the start-up reads them: it may seed or move them.
    explicit EditorEnvironment(const char* suite,
                               const std::function<void(const QString&)>& beforeStart = {});
    ~EditorEnvironment();
    EditorEnvironment(const EditorEnvironment&) = delete;
    EditorEnvironment& operator=(const EditorEnvironment&) = delete;

    QString root() const { return root_; }

private:
    QString root_;
    QByteArray savedHome_;
};

// A frame of the given size with a soft gradient as the task's input image.
void giveTaskFrame(PXTask& task, int width, int height);
// Marks the task's profile as built, so that Apply and the filter tab open.
void markProfileBuilt(PXTask& task);

// Runs the window modally; `script` runs once the modal loop runs. A window
// still open after timeoutMs is closed, so that a failing test cannot hang.
void runModalWithScript(FiltrationTaskEditorForm& form,
                        std::function<void(FiltrationTaskEditorForm&)> script,
                        int timeoutMs = 5000);

// Where screenshots for review go; made when missing.
QString artefactPath(const QString& fileName);
// Grabs the box a recorded message request opens for the user into the
// artefact file fileName.
void saveMessageBoxShot(const MessageBoxRequest& request, const QString& fileName);

}  // namespace lumora::testing
