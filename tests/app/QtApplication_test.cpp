/*
 * Checks the session that ensureQApplication opens and releaseQApplication closes. Without an
 * application in the process, the pair creates and destroys one; with a host's application, it
 * changes style, icon, style sheet and translations for the session and then restores them. The
 * tests look at the state during and after a session, including how message boxes lay out their
 * text and where fatal errors are shown.
 */
#include "app/QtApplication.h"

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QStyle>
#include <thread>
#include <vector>

#include "app/LumoraOptions.h"
#include "app/ResourceBundles.h"
#include "platform/FatalMessageBox.h"
#include "tests/app/support/QtTestSupport.h"
#include "ui/viewer/AlphaBasedDisabledStyle.h"
#include "ui/viewer/ApplicationStylist.h"
#include "ui/viewer/DialogHooks.h"
#include "ui/viewer/MessageBoxText.h"
#include "ui/viewer/WidgetHelpers.h"

namespace lumora {
namespace {

// Doubles as a probe for the translations: while they are installed, 4 gives "4 CPU cores";
// without them Qt just fills in the number and gives "4 CPU core(s)".
QString cpuCores(int n) {
    return QCoreApplication::translate("FiltrationTaskEditorForm", "%n CPU core(s)", nullptr, n);
}

class QtApplicationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The platform has to be chosen before an application exists, because Qt reads it while
        // constructing one.
        testing::useOffscreenPlatform();
        registerResourceBundles();
    }
    void TearDown() override {
        // Does nothing when no session is open, so it suits tests that have released already and
        // also ends a session left open by a failed assertion.
        releaseQApplication();
        // Tests allocate the options and leave them here to be deleted.
        delete lumoraOptions;
        lumoraOptions = nullptr;
    }
};

TEST_F(QtApplicationTest, ApplicationIsCreatedAndReleasedTwice) {
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    // The second round shows that a release leaves nothing behind that keeps a new application
    // from starting.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ensureQApplication();
        ASSERT_NE(qobject_cast<QApplication*>(QCoreApplication::instance()), nullptr);
        ASSERT_NE(ApplicationStylist::instance(), nullptr);
        EXPECT_TRUE(ApplicationStylist::instance()->isNormalTheme());
        EXPECT_NE(dynamic_cast<AlphaBasedDisabledStyle*>(QApplication::style()), nullptr);
        EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_NativeWindows));
        EXPECT_EQ(QApplication::font(), defaultApplicationFont());
        EXPECT_EQ(QApplication::windowIcon().availableSizes().size(), 6);

        EXPECT_EQ(cpuCores(1), "1 CPU core");
        EXPECT_EQ(cpuCores(4), "4 CPU cores");
        EXPECT_EQ(QCoreApplication::translate("FiltrationTaskEditorForm", "%n GPU(s)", nullptr, 1),
                  "1 GPU");
        EXPECT_EQ(QCoreApplication::translate("FiltrationTaskEditorForm", "%n GPU(s)", nullptr, 2),
                  "2 GPUs");
        // The source text is the lookup key and differs from the expected text, so a match proves
        // that a translation was found.
        EXPECT_EQ(QCoreApplication::translate("MainMenu", "H&ow to Use Pixalo"),
                  "H&ow to Use Lumora");
        EXPECT_EQ(QCoreApplication::translate("ViewerToolbar", "Image ISO rate"), "Sensitivity");

        ensureQApplication();  // a second call changes nothing
        releaseQApplication();
        EXPECT_EQ(QCoreApplication::instance(), nullptr);
        EXPECT_EQ(ApplicationStylist::instance(), nullptr);
        releaseQApplication();  // nothing to release
    }
}

TEST_F(QtApplicationTest, StoredThemeIsAppliedWhenTheWindowOpens) {
    // Set before the session starts, because the theme is taken from the options at that point.
    lumoraOptions = new LumoraOptions;
    lumoraOptions->colorTheme = 1;
    ensureQApplication();
    ASSERT_NE(ApplicationStylist::instance(), nullptr);
    EXPECT_FALSE(ApplicationStylist::instance()->isNormalTheme());
    EXPECT_FALSE(qApp->styleSheet().isEmpty());
    releaseQApplication();
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
}

TEST_F(QtApplicationTest, HostApplicationIsUsedAndLeftAsItWas) {
    testing::ScopedApplication host;
    // Compared by pointer after the release, so the host's own style object has to outlive the
    // session.
    QStyle* hostStyle = QApplication::style();
    const QIcon hostIcon = QApplication::windowIcon();
    const QFont hostFont(QStringLiteral("DejaVu Serif"), 11);
    // A host's font must stay in force, whereas an application of our own gets
    // defaultApplicationFont.
    QApplication::setFont(hostFont);
    lumoraOptions = new LumoraOptions;
    // This theme sets a style sheet, so the empty sheet expected after the release shows that it
    // was taken off again.
    lumoraOptions->colorTheme = 1;

    ensureQApplication();
    EXPECT_EQ(QApplication::font(), hostFont);
    EXPECT_EQ(QCoreApplication::instance(), host.get());
    ASSERT_NE(ApplicationStylist::instance(), nullptr);
    EXPECT_NE(QApplication::style(), hostStyle);
    EXPECT_EQ(cpuCores(4), "4 CPU cores");
    EXPECT_EQ(QApplication::windowIcon().availableSizes().size(), 6);

    releaseQApplication();
    EXPECT_EQ(QCoreApplication::instance(), host.get());
    EXPECT_EQ(ApplicationStylist::instance(), nullptr);
    EXPECT_EQ(QApplication::style(), hostStyle);
    EXPECT_EQ(host.get()->styleSheet(), "");
    EXPECT_EQ(cpuCores(4), "4 CPU core(s)");
    EXPECT_EQ(QApplication::windowIcon().cacheKey(), hostIcon.cacheKey());
}

TEST_F(QtApplicationTest, HostStyleSheetComesBack) {
    testing::ScopedApplication host;
    const QString sheet = "QLabel { color: red; }";
    host.get()->setStyleSheet(sheet);
    ensureQApplication();
    // No options exist here, so the normal theme applies with no sheet; the host's rules must not
    // show during the session.
    EXPECT_EQ(host.get()->styleSheet(), "");
    releaseQApplication();
    EXPECT_EQ(host.get()->styleSheet(), sheet);
    host.get()->setStyleSheet(QString());
}

// Whether a message box shown now lays its text out for its whole width:
// its visible text is the fitted one, holding the box's text.
bool showsFittedText(const QString& text) {
    QMessageBox box(QMessageBox::Warning, "Lumora", text);
    box.show();
    // Runs pending events first, so that work queued by showing the box is done before its text is
    // examined.
    QCoreApplication::processEvents();
    auto* fitted = box.findChild<MessageBoxText*>();
    const bool shown = fitted != nullptr && fitted->isVisible() && fitted->text() == text;
    box.hide();
    return shown;
}

// Every message box the session shows, whoever makes it, gets the text that
// breaks a long path instead of cutting it; once the session ends, a host's
// own boxes are left as they were.
TEST_F(QtApplicationTest, EveryMessageBoxOfTheSessionIsFitted) {
    // 300 letters without a space give ordinary word wrapping no place to break.
    const QString path = "The file /" + QString(300, QLatin1Char('n')) + ".dnp cannot be read.";
    ensureQApplication();
    EXPECT_TRUE(showsFittedText(path)) << "in an application of its own";
    releaseQApplication();

    testing::ScopedApplication host;
    ensureQApplication();
    EXPECT_TRUE(showsFittedText(path)) << "in the host's application";
    releaseQApplication();
    EXPECT_FALSE(showsFittedText(path)) << "in the host's application, after the session";
}

// The handler is a plain function and cannot capture a test's local list, so the texts are
// collected here and cleared by the test.
std::vector<std::string> fatalTexts;
void recordFatalText(const char*, const char* text) {
    fatalTexts.push_back(text);
}

TEST_F(QtApplicationTest, FatalErrorsUseAQtBoxOnTheUserInterfaceThreadOnly) {
    std::vector<MessageBoxRequest> boxes;
    DialogHooks hooks;
    hooks.messageBox = [&boxes](const MessageBoxRequest& r) {
        boxes.push_back(r);
        return QMessageBox::Ok;
    };
    const DialogHooks previousHooks = setDialogHooks(hooks);
    const FatalMessageBoxHandler previous = setFatalMessageBoxHandler(&recordFatalText);
    fatalTexts.clear();

    ensureQApplication();
    showFatalMessageBox("Fatal Error", "Lock destroyed while held");
    // Joining at once fixes the order of the recorded texts and keeps two threads from using the
    // list together.
    std::thread([] { showFatalMessageBox("Fatal Error", "From a worker"); }).join();
    releaseQApplication();
    // The session is over, so even this thread's error goes to the handler instead of a Qt box.
    showFatalMessageBox("Fatal Error", "After the window closed");

    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(boxes[0].caption, "Fatal Error");
    EXPECT_EQ(boxes[0].text, "Lock destroyed while held");
    EXPECT_EQ(fatalTexts, std::vector<std::string>({"From a worker", "After the window closed"}));
    setFatalMessageBoxHandler(previous);
    setDialogHooks(previousHooks);
}

}  // namespace
}  // namespace lumora
