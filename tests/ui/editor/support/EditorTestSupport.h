#pragma once

#include <QByteArray>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "tests/app/support/ModalLoopWatch.h"

class QLabel;
class QWidget;

namespace lumora {
class FiltrationTaskEditorForm;
class PXTask;
struct MessageBoxRequest;
}  // namespace lumora

class QAction;
class QMenu;
class QWidget;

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

// A window's binary record in the user's store as its bytes; empty when it
// keeps none. And the record taken out of the store.
QByteArray keptRecord(const QString& name);
void forgetRecord(const QString& name);
// Grabs the box a recorded message request opens for the user into the
// artefact file fileName.
void saveMessageBoxShot(const MessageBoxRequest& request, const QString& fileName);

// Whether every line of text fits the room the label has for its text.
bool fitsIn(const QLabel& label, const QString& text);
// Moves every visible, enabled slider under `top` to each end of its range
// with the keyboard (Home, End), as a user does, and checks after each that
// every visible plain-text label under `top` shows its whole text; each
// slider then goes back to where it was. Returns the number of texts checked.
int expectLabelsFitAtEverySlidersEnds(QWidget& top, const std::string& where);

// The shown controls and texts of a scrolling side panel under top that
// reach under its scroll bar, by their object names; empty when the bar
// covers none. Adds the number of side panels that scroll to *scrolled.
std::string underTheSidePanelBar(QWidget& top, int* scrolled);

// Runs check in the normal theme, then in the reduced-brightness one, and
// leaves the normal theme on.
void inEveryTheme(const std::function<void(bool reduced)>& check);

// Opens menu from the window's menu bar and clicks entry, both with the
// mouse. An entry that opens a modal dialog returns once it is closed.
void clickMenuEntry(FiltrationTaskEditorForm& form, QMenu& menu, QAction& entry);

// Hands the next pop-up menu or modal window to be shown (a message box, a
// dialog) to inspect, once its own event loop runs (ModalLoopWatch.h), then
// closes it with Escape unless inspect closed it; stops looking when
// destroyed.
class NextWindowOnTop {
public:
    explicit NextWindowOnTop(std::function<void(QWidget&)> inspect);
    bool seen() const { return seen_; }

private:
    std::function<void(QWidget&)> inspect_;
    ModalLoopWatch watch_;
    QTimer poll_;
    bool seen_ = false;
};

}  // namespace lumora::testing
