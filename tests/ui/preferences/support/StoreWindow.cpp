/*
 * Sets up a configuration window on a given settings root, either in this process or in a child
 * running the same test program. In the child, a loop reads commands from standard input, has a
 * callback act on the window, and prints one marked answer line per command. The parent writes a
 * command and blocks until such a line comes back, so the two sides take strict turns.
 */
#include "tests/ui/preferences/support/StoreWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileInfo>
#include <QPushButton>
#include <QSettings>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "app/LumoraOptions.h"
#include "app/PXTask.h"
#include "app/SettingsStores.h"
#include "tests/ui/preferences/support/DialogTestSupport.h"
#include "ui/editor/FiltrationTaskEditorForm.h"

namespace lumora::testing {

namespace {

constexpr int kDevices = 2;
constexpr int kAnswerTimeoutMs = 120000;
// Tells answers apart from whatever else the child prints on the same standard output, such as the
// test framework's own lines.
const char kAnswerMark[] = "@@ ";

// Counts failures in the running test so far; it needs a current test, as current_test_info() is
// null outside one.
int failedParts() {
    const ::testing::TestResult* result =
        ::testing::UnitTest::GetInstance()->current_test_info()->result();
    int failed = 0;
    for (int i = 0; i < result->total_part_count(); ++i) {
        if (result->GetTestPartResult(i).failed()) ++failed;
    }
    return failed;
}

}  // namespace

StoreWindow::StoreWindow(const QString& root, const char* suite, bool withWindow) {
    setProcessorCountsOverride(&counts_);
    environment_ = std::make_unique<EditorEnvironment>(suite, [root](const QString&) {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, root + "/user");
        qputenv("HOME", (root + "/home").toLocal8Bit());
        qputenv("XDG_DATA_HOME", (root + "/home/data").toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (root + "/home/config").toLocal8Bit());
    });
    world_ = std::make_unique<ScopedBenchmarkWorld>(kDevices);
    // The process found its devices at start-up, before it read the options.
    lumoraOptions->load(*userSettings);
    DialogHooks hooks;
    hooks.messageBox = [](const MessageBoxRequest&) { return QMessageBox::Ok; };
    hooks.fileDialog = [this](const FileDialogRequest&) { return nextFile; };
    previousHooks_ = setDialogHooks(hooks);
    if (withWindow) openWindow();
}

// Cancelling already ends the process's state through close(), so end() is called directly only
// when no window is open.
StoreWindow::~StoreWindow() {
    if (open()) {
        cancel();
    } else {
        end();
    }
}

void StoreWindow::openWindow() {
    task_ = std::make_unique<PXTask>();
    giveTaskFrame(*task_, 96, 64);
    markProfileBuilt(*task_);
    form_ = std::make_unique<FiltrationTaskEditorForm>(nullptr, task_.get());
    form_->show();
    QApplication::processEvents();
}

void StoreWindow::close(QPushButton* Ui_filtrationTaskEditorForm::*button) {
    click(static_cast<Ui_filtrationTaskEditorForm&>(*form_).*button);
    // The form was given a raw pointer to the task, so it goes first.
    form_.reset();
    task_.reset();
    end();
}

void StoreWindow::end() {
    // A null environment marks the state as already ended, which makes a second call, such as the
    // destructor's after close(), do nothing.
    if (environment_ == nullptr) return;
    // The file dialog hook captures this object, so it must not stay installed beyond it.
    setDialogHooks(previousHooks_);
    world_.reset();
    environment_.reset();
    setProcessorCountsOverride(nullptr);
}

OtherProcessWindow::OtherProcessWindow(const QString& root, const QString& suite) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LUMORA_OTHER_WINDOW_ROOT", root);
    env.insert("LUMORA_OTHER_WINDOW_SUITE", suite);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    child_.setProcessEnvironment(env);
    child_.setProcessChannelMode(QProcess::SeparateChannels);
    // The link resolves to the running test binary; the filter picks the one serving test, which
    // is disabled so that ordinary runs skip it.
    child_.start(QFileInfo("/proc/self/exe").symLinkTarget(),
                 {"--gtest_also_run_disabled_tests", "--gtest_filter=OtherWindow.DISABLED_Serve"});
    EXPECT_TRUE(child_.waitForStarted(kAnswerTimeoutMs));
}

OtherProcessWindow::~OtherProcessWindow() {
    if (child_.state() == QProcess::Running) {
        child_.write("quit\n");
        if (!child_.waitForFinished(kAnswerTimeoutMs)) child_.kill();
    }
    child_.waitForFinished();
    EXPECT_EQ(child_.exitCode(), 0)
        << output_.toStdString() << child_.readAllStandardError().toStdString();
}

QString OtherProcessWindow::ask(const QString& command) {
    child_.write((command + "\n").toLocal8Bit());
    child_.waitForBytesWritten(kAnswerTimeoutMs);
    for (;;) {
        while (child_.canReadLine()) {
            // Drops the newline that readLine() keeps.
            const QString line = QString::fromLocal8Bit(child_.readLine()).chopped(1);
            if (!line.startsWith(kAnswerMark)) {
                // Kept to explain a failure, and cleared once an answer arrives.
                output_ += line + "\n";
                continue;
            }
            const QString answer = line.mid(int(std::strlen(kAnswerMark)));
            if (answer.startsWith("failed")) {
                ADD_FAILURE() << "the other window, at \"" << command.toStdString() << "\":\n"
                              << output_.toStdString();
            }
            output_.clear();
            // Drops the status word: "@@ ok a b" becomes "ok a b" above and "a b" here.
            return answer.section(' ', 1);
        }
        // The limit applies to each wait for more output, not to the whole command.
        if (!child_.waitForReadyRead(kAnswerTimeoutMs)) {
            ADD_FAILURE() << "the other window did not answer \"" << command.toStdString()
                          << "\":\n"
                          << output_.toStdString() << child_.readAllStandardError().toStdString();
            return QString();
        }
    }
}

void answerEarly(const QString& answer) {
    std::printf("%sok %s\n", kAnswerMark, answer.toLocal8Bit().constData());
    // Output to a pipe is buffered, so without the flush the parent could wait for an answer still
    // held here.
    std::fflush(stdout);
}

// Yields an empty string when the input has ended.
QString nextCommand() {
    std::string line;
    std::getline(std::cin, line);
    return QString::fromStdString(line);
}

void serveCommands(const ChildCommand& act) {
    std::unique_ptr<StoreWindow> window;
    std::string line;
    while (std::getline(std::cin, line)) {
        const QString command = QString::fromStdString(line);
        if (command == "quit") break;
        // Comparing counts blames only the current command: going from 1 to 2 answers "failed",
        // while staying at 2 for the next one answers "ok".
        const int failedBefore = failedParts();
        const QString answer = act(window, command);
        const bool failed = failedParts() > failedBefore;
        std::printf("%s%s %s\n", kAnswerMark, failed ? "failed" : "ok",
                    answer.toLocal8Bit().constData());
        std::fflush(stdout);
    }
    window.reset();
}

}  // namespace lumora::testing
