/*
 * Checks the captions, texts, buttons and parents of the application's message boxes, and the
 * addresses its help and link functions pass to the system. The fixture installs dialog hooks, so
 * a call under test ends in a recorded request or URL instead of a window, and a question is
 * answered with the button held in a fixture field. Installed documents are looked up in a
 * temporary install folder, published through a global pointer to the paths. Tests that need such
 * a document write it there and refresh the recorded state with checkHelpFile before opening it.
 */
#include "app/MessageBoxes.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QWidget>
#include <string>
#include <vector>

#include "app/ApplicationPaths.h"
#include "app/HelpAndLinks.h"
#include "app/MakerContacts.h"
#include "tests/app/support/QtTestSupport.h"
#include "ui/viewer/DialogHooks.h"

namespace lumora {
namespace {

// Answers every dialog and records it; opens nothing.
class MessageBoxesTest : public ::testing::Test {
protected:
    // The hooks capture this fixture and stay installed process-wide, so TearDown has to put the
    // previous ones back before the fixture is destroyed.
    void SetUp() override {
        DialogHooks hooks;
        hooks.messageBox = [this](const MessageBoxRequest& r) {
            boxes.push_back(r);
            // Read when the box is asked for, so a test picks the reply by assigning answer just
            // before the question.
            return answer;
        };
        hooks.openUrl = [this](const QUrl& url) {
            urls.push_back(url);
            return true;
        };
        previous = setDialogHooks(hooks);
        paths.initDir = temp.root() + "/install";
        applicationPaths = &paths;
    }
    void TearDown() override {
        setDialogHooks(previous);
        // The pointer leads into this fixture, so it must not outlive it. helpFilePresent is also
        // global, and a test may have left it at 1.
        applicationPaths = nullptr;
        helpFilePresent = 0;
    }

    // The first member, so that the application exists before the other members and is destroyed
    // after them.
    testing::ScopedApplication app;
    testing::TemporarySettings temp{"MessageBoxesTest"};
    ApplicationPaths paths;
    DialogHooks previous;
    std::vector<MessageBoxRequest> boxes;
    std::vector<QUrl> urls;
    QMessageBox::StandardButton answer = QMessageBox::Ok;
};

TEST_F(MessageBoxesTest, BoxesHaveTheirCaptionsButtonsAndText) {
    showInformation("Done.");
    // C3 A4 is the UTF-8 form of ä, so the text checked below shows that a std::string is decoded
    // as UTF-8.
    showError(std::string("Failed \xC3\xA4."));
    answer = QMessageBox::No;
    EXPECT_EQ(askYesNo("Really?"), QMessageBox::No);
    answer = QMessageBox::Cancel;
    EXPECT_EQ(
        askConfirmation("Replace?", QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel),
        QMessageBox::Cancel);

    // Requests are recorded in call order, so the index tells which of the four calls made the
    // box.
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[0].caption, "Information");
    EXPECT_EQ(boxes[0].text, "Done.");
    EXPECT_EQ(boxes[0].buttons, QMessageBox::Ok);
    EXPECT_EQ(boxes[1].caption, "Error");
    EXPECT_EQ(boxes[1].text, QString::fromUtf8("Failed ä."));
    EXPECT_EQ(boxes[2].caption, "Confirm");
    EXPECT_EQ(boxes[2].buttons, QMessageBox::Yes | QMessageBox::No);
    // askYesNo names no default button of its own, unlike askBeforeReplacing, which names No.
    EXPECT_EQ(boxes[2].defaultButton, QMessageBox::NoButton);
    EXPECT_EQ(boxes[3].caption, "Confirm");
    EXPECT_EQ(boxes[3].defaultButton, QMessageBox::Cancel);
    for (const MessageBoxRequest& box : boxes) EXPECT_EQ(box.parent, nullptr);  // no window
}

// The question before something is replaced or removed keeps it on Return
// (its default) and on Escape; only Yes goes on.
TEST_F(MessageBoxesTest, TheQuestionBeforeReplacingKeepsOnReturnAndEscape) {
    // The reply decides the result, true for Yes and false for No, but the request must be the
    // same in both rounds.
    for (const QMessageBox::StandardButton pressed : {QMessageBox::Yes, QMessageBox::No}) {
        boxes.clear();
        answer = pressed;
        EXPECT_EQ(askBeforeReplacing("keep.dnp already exists."), pressed == QMessageBox::Yes);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, "Confirm");
        EXPECT_EQ(boxes[0].icon, QMessageBox::Question);
        EXPECT_EQ(boxes[0].text, "keep.dnp already exists.");
        EXPECT_EQ(boxes[0].buttons, QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(boxes[0].defaultButton, QMessageBox::No);
        EXPECT_EQ(boxes[0].escapeButton, QMessageBox::No);
    }
}

TEST_F(MessageBoxesTest, BoxesAreParentedToTheActiveWindow) {
    QWidget window;
    window.show();
    // With no widget passed, the box falls back on the active window, which is therefore set
    // explicitly.
    QApplication::setActiveWindow(&window);
    showInformation(QString("x"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].parent, &window);
}

// A box asked for by a widget opens over that widget's window, whichever
// window is active (none, for a moment after a dialog closed).
TEST_F(MessageBoxesTest, ABoxIsParentedToTheCallersWindow) {
    QWidget window;
    QWidget* page = new QWidget(&window);
    // Two levels below the window, so using the passed widget itself as the parent would fail; the
    // call has to climb to the top-level window.
    QWidget* button = new QWidget(page);
    QWidget other;
    window.show();
    other.show();
    // First no active window, then a different one: neither may win over the window of the widget
    // passed in.
    for (QWidget* active : {static_cast<QWidget*>(nullptr), &other}) {
        QApplication::setActiveWindow(active);
        boxes.clear();
        // Ten calls across the overloads, starting from the button, the page and the window
        // itself, since each overload has to pass its widget on.
        showInformation(QString("i"), button);
        showInformation("i", page);
        showInformation(std::string("i"), page);
        showError(QString("e"), page);
        showError("e", button);
        showError(std::string("e"), &window);
        askYesNo("q", page);
        askConfirmation("q", QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok, button);
        showAreaTooSmallError(32, 32, page);
        askBeforeReplacing("q", button);
        ASSERT_EQ(boxes.size(), 10u);
        for (const MessageBoxRequest& box : boxes)
            EXPECT_EQ(box.parent, &window) << box.text.toStdString();
    }
}

TEST_F(MessageBoxesTest, AreaTooSmallTextIsExact) {
    showAreaTooSmallError(32, 32);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Error");
    EXPECT_EQ(boxes[0].text,
              "Too small area to build a noise profile.\n\nThe selected area should be at least "
              "32x32 pixels large.");
    // Unequal numbers show their order: 1280 and 7 give 1280x7. The expected ending is exactly 20
    // characters long.
    EXPECT_EQ(areaTooSmallText(1280, 7).right(20), "1280x7 pixels large.");
}

TEST_F(MessageBoxesTest, MissingHelpFileIsReportedWithItsFullPath) {
    // Sets helpFilePath even though the file is absent, and the flag stays 0.
    checkHelpFile();
    EXPECT_EQ(helpFilePath, paths.initDir + "/Lumora.pdf");
    EXPECT_EQ(helpFilePresent, 0);
    openHelpFile(1000);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Error");
    EXPECT_EQ(boxes[0].text, "Help file is missing:\n " + paths.initDir +
                                 "/Lumora.pdf\n\nRe-installing Lumora may help to resolve this "
                                 "issue.");
    EXPECT_TRUE(urls.empty());

    testing::writeFile(paths.initDir + "/Lumora.pdf", "%PDF");
    // Run again after the file was written, which turns the flag from 0 to 1.
    checkHelpFile();
    EXPECT_EQ(helpFilePresent, 1);
    openHelpFile(1400);
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_EQ(urls[0], QUrl::fromLocalFile(paths.initDir + "/Lumora.pdf"));
}

TEST_F(MessageBoxesTest, DocumentsAndPagesGoToTheSystemOpener) {
    testing::writeFile(paths.initDir + "/ReadMe.txt", "read me");
    testing::writeFile(paths.initDir + "/WhatsNew.txt", "news");
    checkHelpFile();
    openReadMe();
    openWhatsNew();
    // The test creates no such file, yet the path is handed on without an error box, unlike a
    // missing installed document.
    openLocalFile("/tmp/some file.txt");
    openHomePage();
    openHowToPage();
    openBugReportPage();
    openForumPage();
    openSupportEmail();
    const QString site = QString(kMakerWebSite);
    const QString tag = QString(kMakerQueryTag);
    // The comparison covers order as well as content, so the entries follow the calls above. The
    // three site pages carry the query tag; the forum and mail addresses do not.
    const std::vector<QUrl> expected = {
        QUrl::fromLocalFile(paths.initDir + "/ReadMe.txt"),
        QUrl::fromLocalFile(paths.initDir + "/WhatsNew.txt"),
        QUrl::fromLocalFile("/tmp/some file.txt"),
        QUrl(site + "/index.html" + tag),
        QUrl(site + "/howtos.html" + tag),
        QUrl(site + "/brf.html" + tag),
        QUrl(QString(kMakerForumPage)),
        QUrl(QString("mailto:") + kMakerSupportEmail),
    };
    EXPECT_EQ(urls, expected);
    EXPECT_TRUE(boxes.empty());
}

// Every installed document, missing at start-up or gone since: named in an
// error with its full path, and never handed to the system.
TEST_F(MessageBoxesTest, AMissingDocumentIsNamedAndNotOpened) {
    const struct {
        InstalledDocument document;
        const char* file;
        const char* name;
    } documents[] = {{InstalledDocument::userGuide, "Lumora.pdf", "Help file"},
                     {InstalledDocument::readMe, "ReadMe.txt", "Read Me file"},
                     {InstalledDocument::whatsNew, "WhatsNew.txt", "What's New file"}};
    for (const auto& d : documents) {
        for (const bool goneSinceStart : {false, true}) {
            SCOPED_TRACE(std::string(d.file) + (goneSinceStart ? ", gone since" : ", missing"));
            const QString path = paths.initDir + "/" + d.file;
            if (goneSinceStart) testing::writeFile(path, "x");
            checkHelpFile();
            EXPECT_EQ(installedDocumentPath(d.document), path);
            EXPECT_EQ(installedDocumentPresent(d.document), goneSinceStart);
            // In the second round the file existed when checkHelpFile ran and vanishes here, so
            // the earlier finding is stale and opening has to notice the loss. In the first round
            // there is nothing to remove.
            QFile::remove(path);
            boxes.clear();
            urls.clear();
            openInstalledDocument(d.document);
            EXPECT_TRUE(urls.empty());
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].caption, "Error");
            EXPECT_EQ(boxes[0].text,
                      QString(d.name) + " is missing:\n " + path +
                          "\n\nRe-installing Lumora may help to resolve this issue.");
        }
    }
    // The last check ran while WhatsNew.txt still existed; after this call none of the three
    // documents may be reported as present.
    forgetInstalledDocuments();
    for (const auto& d : documents) EXPECT_FALSE(installedDocumentPresent(d.document));
}

}  // namespace
}  // namespace lumora
