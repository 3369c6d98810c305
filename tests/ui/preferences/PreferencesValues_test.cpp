/*
 * Checks the values behind the preferences pages without opening the dialog: the texts of the
 * performance page, the list of benchmark frame sizes, the build text and the folder check. The
 * text and size tests compare plain return values. The folder tests share a fixture with two
 * folder fields below a temporary root and work on real folders, so they check both the message
 * returned and what was created on disk.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>

#include "tests/ui/editor/support/EditorTestSupport.h"
#include "ui/preferences/AboutDialog.h"
#include "ui/preferences/BenchmarkFrameSizes.h"
#include "ui/preferences/FolderCheck.h"
#include "ui/preferences/PerformancePageTexts.h"
#include "ui/viewer/DirEdit.h"

namespace lumora {
namespace {

TEST(PerformancePageTexts, ProcessorTextNamesVirtualCoresOnlyWhenTheCountsDiffer) {
    EXPECT_EQ(processorText(8, 8), "(total 8 cores found)");
    // The virtual cores are the difference of the two counts, 8 - 4 = 4.
    EXPECT_EQ(processorText(8, 4), "(total 8 cores found: 4 physical, 4 virtual)");
    EXPECT_EQ(processorText(1, 1), "(total 1 cores found)");
    // Fewer processors counted than physical cores (the count stops at 32,
    // or a test sets it): no virtual count below zero.
    EXPECT_EQ(processorText(2, 4), "(total 2 cores found)");
    EXPECT_EQ(processorText(32, 48), "(total 32 cores found)");
}

TEST(PerformancePageTexts, MeasureResultNamesFrameScanAndRadius) {
    // The flag before the radius picks the letter after the size: false gives "p" and true gives
    // "i".
    EXPECT_EQ(measureResultText("12.3 frames/sec", 720, 576, false, 2),
              "12.3 frames/sec (720x576 p, radius: 2)");
    EXPECT_EQ(measureResultText("7.5 frames/sec", 1920, 1080, true, 0),
              "7.5 frames/sec (1920x1080 i, radius: 0)");
}

// Turns the sizes into standard pairs, which can be compared as whole lists and are printed
// readably when a check fails.
std::vector<std::pair<uint64_t, uint64_t>> pairs(const std::vector<FrameSize>& sizes) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (const FrameSize& s : sizes) out.emplace_back(s.width, s.height);
    return out;
}

TEST(BenchmarkFrameSizes, TheFrameJoinsTheStandardSizesInOrderWithoutDuplicates) {
    using P = std::vector<std::pair<uint64_t, uint64_t>>;
    // This frame equals a standard size, so it appears once and the list keeps three entries.
    EXPECT_EQ(pairs(benchmarkFrameSizes(FrameSize{1280, 720})),
              (P{{720, 576}, {1280, 720}, {1920, 1080}}));
    EXPECT_EQ(pairs(benchmarkFrameSizes(FrameSize{960, 540})),
              (P{{720, 576}, {960, 540}, {1280, 720}, {1920, 1080}}));
    // Same width as a standard size but taller, so it is a separate entry and comes after 1280 x
    // 720.
    EXPECT_EQ(pairs(benchmarkFrameSizes(FrameSize{1280, 1024})),
              (P{{720, 576}, {1280, 720}, {1280, 1024}, {1920, 1080}}));
    EXPECT_EQ(pairs(benchmarkFrameSizes(std::nullopt)), (P{{720, 576}, {1280, 720}, {1920, 1080}}));
    // An image without pixels offers no frame.
    EXPECT_EQ(pairs(benchmarkFrameSizes(FrameSize{0, 0})),
              (P{{720, 576}, {1280, 720}, {1920, 1080}}));
    // One side of zero is enough to leave the frame out.
    EXPECT_EQ(pairs(benchmarkFrameSizes(FrameSize{640, 0})),
              (P{{720, 576}, {1280, 720}, {1920, 1080}}));
}

TEST(AboutTexts, BuildTextJoinsTheFourParts) {
    EXPECT_EQ(aboutBuildText(), "Build 3.6.0.0, 64-bit");
}

// Holds the two folder fields that the check works on; their tool tips matter because the messages
// name an empty field by its tool tip.
class FolderCheckTest : public ::testing::Test {
protected:
    FolderCheckTest() : environment_("FolderCheck") {
        profile.setToolTip("Folder used by Lumora to store device noise profiles");
        preset.setToolTip("Folder used by Lumora to store noise filter presets");
    }

    QString root() const { return environment_.root(); }
    // A path below a plain file: it can never be made.
    QString impossible(const QString& name) const {
        // Opening for writing creates the plain file. Since a file stands where a folder is
        // needed, creating anything below it fails for every user, whatever their rights.
        QFile file(root() + "/plain-file");
        file.open(QIODevice::WriteOnly);
        return root() + "/plain-file/" + name;
    }

    testing::EditorEnvironment environment_;
    DirEdit profile;
    DirEdit preset;
};

TEST_F(FolderCheckTest, MessagesListMissingAndFailedFoldersWithTheirEmptyLines) {
    const QString bad = impossible("a");
    const QString bad2 = impossible("b");
    // Each failed folder with the system's reason.
    const QString reason = QString(" (") + std::strerror(ENOTDIR) + ")";
    const QString n1 = QDir::toNativeSeparators(bad) + reason;
    const QString n2 = QDir::toNativeSeparators(bad2) + reason;
    struct Case {
        QString profileDir;
        QString presetDir;
        QString expected;
    };
    // The rows go through both fields empty, one empty, one empty with one failed, both failed,
    // and both creatable. Singular and plural texts differ, and an empty result means there is
    // nothing to report.
    const Case cases[] = {
        {"", "",
         "Please specify the following folders:\n"
         "* Folder used by Lumora to store device noise profiles\n"
         "* Folder used by Lumora to store noise filter presets"},
        {"", root() + "/presets",
         "Please specify the following folder:\n"
         "* Folder used by Lumora to store device noise profiles"},
        {"", bad,
         "Please specify the following folder:\n"
         "* Folder used by Lumora to store device noise profiles\n"
         "\n\n"
         "The folder: " +
             n1 +
             "\n"
             "does not exist and Lumora has failed to create it.\n\n"
             "Please specify a valid folder."},
        {bad, bad2,
         "The following folders:\n* " + n1 + "\n* " + n2 +
             "\n"
             "do not exist and Lumora has failed to create them.\n\n"
             "Please specify valid directories."},
        {root() + "/made/profiles", root() + "/made/presets", ""},
    };
    // The rows run in order on the same disk, so folders made by an earlier row are still there
    // for the checks after the loop.
    for (const Case& c : cases) {
        profile.setDir(c.profileDir);
        preset.setDir(c.presetDir);
        EXPECT_EQ(checkFolders({&profile, &preset}).toStdString(), c.expected.toStdString());
    }
    // Folders that can be made are made, even when another folder fails.
    EXPECT_TRUE(QFileInfo(root() + "/presets").isDir());
    // The parent "made" did not exist either, so missing levels in between are created as well.
    EXPECT_TRUE(QFileInfo(root() + "/made/profiles").isDir());
}

TEST_F(FolderCheckTest, DisabledFieldsAreNotChecked) {
    profile.setDir("");
    // Only the line edit is disabled; the empty folder would otherwise be reported, as in the
    // first row of the test above.
    profile.lineEdit()->setEnabled(false);
    preset.setDir(root() + "/p");
    EXPECT_EQ(checkFolders({&profile, &preset}), "");
}

TEST_F(FolderCheckTest, RelativeFolderIsRefusedAndNeverCreatedInTheWorkingDirectory) {
    // The working directory belongs to the whole process, so it is saved here and put back before
    // any check is made.
    const QString saved = QDir::currentPath();
    QDir(root()).mkpath("cwd");
    QDir::setCurrent(root() + "/cwd");
    QDir(root() + "/cwd").mkpath("existing");
    profile.setDir("relative/profiles");
    // This folder does exist below the working directory, yet it is refused too: what counts is
    // that the path is relative, not whether it can be found.
    preset.setDir("existing");
    const QString message = checkFolders({&profile, &preset});
    QDir::setCurrent(saved);
    const QString refusal =
        "\nis not a full path.\nPlease specify the full path of a folder, starting with \"/\".";
    EXPECT_EQ(message, "The folder: " + QDir::toNativeSeparators("relative/profiles") + refusal +
                           "\n\n\nThe folder: existing" + refusal);
    // Looks for the first level of the relative path, so even a partly created folder would be
    // noticed.
    EXPECT_FALSE(QFileInfo::exists(root() + "/cwd/relative"));
}

}  // namespace
}  // namespace lumora
