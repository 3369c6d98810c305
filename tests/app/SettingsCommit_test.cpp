#include "app/SettingsCommit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "tests/app/support/QtTestSupport.h"

namespace lumora {
namespace {

// The faults of the file, its folder and the disk run through the window
// (tests/ui/preferences); here what is left: a store whose file and folder
// may be written but whose values beside it did not land.
TEST(SettingsCommitTest, AWriteBesideTheStoreThatFailedHasAReasonToo) {
    testing::TemporarySettings temp("SettingsCommitTest");
    auto store = temp.userStore();
    store->setValue("Kept", 1);
    struct Case {
        bool besideWritten;
        QString reason;
    };
    const Case cases[] = {{true, ""}, {false, QString::fromLocal8Bit(std::strerror(EIO))}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.besideWritten);
        EXPECT_EQ(settingsWriteProblem(*store, c.besideWritten), c.reason);
    }
    EXPECT_EQ(temp.userStore()->value("Kept").toInt(), 1);
}

TEST(SettingsCommitTest, TheMessageNamesTheFileTheReasonAndWhatIsLost) {
    EXPECT_EQ(
        settingsNotKeptMessage("/home/u/.config/K/L.conf", "Permission denied", "The preferences"),
        "Lumora cannot write its settings file:\n/home/u/.config/K/L.conf\n"
        "Permission denied\n\nThe preferences will not be kept.");
}

}  // namespace
}  // namespace lumora
