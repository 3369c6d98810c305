#pragma once

#include <QProcess>
#include <QPushButton>
#include <QString>
#include <functional>
#include <memory>

#include "platform/ProcessorTopology.h"
#include "ui/viewer/DialogHooks.h"
#include "ui_filtrationTaskEditorForm.h"

namespace lumora {

class FiltrationTaskEditorForm;
class PXTask;

namespace testing {

class EditorEnvironment;
class ScopedBenchmarkWorld;

// What one host process has around one configuration window on a settings
// store shared with other processes: the start-up on the store
// (`root`/user) and the home (`root`/home), four processors, two GPU devices,
// message boxes answered with OK and file dialogs with `nextFile`, and the
// window on a task with a frame and a built profile, shown.
class StoreWindow {
public:
    // `suite` names the process's own folder; two processes need two.
    // Without the window, the process has started and opens it later.
    StoreWindow(const QString& root, const char* suite, bool withWindow = true);
    // Closes the window with Cancel if it is still open.
    ~StoreWindow();
    void openWindow();
    StoreWindow(const StoreWindow&) = delete;
    StoreWindow& operator=(const StoreWindow&) = delete;

    FiltrationTaskEditorForm& form() { return *form_; }
    bool open() const { return form_ != nullptr; }
    // Clicks Cancel (or another of the window's buttons that close it); the
    // window goes and then the process's state, as the host ends its call.
    void cancel() { close(&Ui_filtrationTaskEditorForm::cancelButton); }
    void close(QPushButton* Ui_filtrationTaskEditorForm::*button);
    // Ends the process's state, as the host's last effect goes.
    void end();

    // The path the next file dialog answers with.
    QString nextFile;

private:
    ProcessorCounts counts_{4, 2};
    std::unique_ptr<EditorEnvironment> environment_;
    std::unique_ptr<ScopedBenchmarkWorld> world_;
    DialogHooks previousHooks_;
    std::unique_ptr<PXTask> task_;
    std::unique_ptr<FiltrationTaskEditorForm> form_;
};

// A window of another process: this test program run again as a child that
// keeps one StoreWindow at a time and acts on commands, one line each; its
// answer is one line too.
class OtherProcessWindow {
public:
    OtherProcessWindow(const QString& root, const QString& suite);
    ~OtherProcessWindow();
    OtherProcessWindow(const OtherProcessWindow&) = delete;
    OtherProcessWindow& operator=(const OtherProcessWindow&) = delete;

    // Sends the command and returns the answer; a failure in the child
    // fails the test, with what the child printed.
    QString ask(const QString& command);

private:
    QProcess child_;
    QString output_;
};

// The child's side: answers commands from standard input until "quit".
// `act` carries out one command on the window (made by "open") and returns
// the answer.
using ChildCommand = std::function<QString(std::unique_ptr<StoreWindow>&, const QString& command)>;
void serveCommands(const ChildCommand& act);
// For a command that waits inside a dialog: answers it now, then reads the
// command that goes on; the command's own answer answers that one.
void answerEarly(const QString& answer);
QString nextCommand();

}  // namespace testing
}  // namespace lumora
