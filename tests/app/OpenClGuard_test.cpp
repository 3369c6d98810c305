/*
 * Checks the decision whether OpenCL may be probed, which rests on the files in the vendor folder,
 * a success key in the user settings and the device policy. The fixture points the vendor folder
 * at an empty temporary one, so a test registers the driver files it needs. Marking an attempt
 * stores 0 and marking survival stores 1; with a driver registered, the check refuses for as long
 * as the 0 remains.
 */
#include "app/OpenClGuard.h"

#include <gtest/gtest.h>

#include "app/MakerContacts.h"
#include "app/SettingsStores.h"
#include "gpu/opencl/OpenClDevicePolicy.h"
#include "tests/app/support/QtTestSupport.h"

namespace lumora {
namespace {

const std::string kNoDriverMessage =
    "Failed to find AMD/ATI GPU Devices.\nIf you use an AMD/ATI card, please install the latest "
    "AMD driver with OpenCL support.";

class OpenClGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedFolder = openClVendorFolder();
        vendors = temp.root() + "/vendors";
        QDir().mkpath(vendors);
        setOpenClVendorFolder(vendors);
        createSettingsStores();
    }
    void TearDown() override {
        deleteSettingsStores();
        setOpenClVendorFolder(savedFolder);
    }
    void registerAmdDriver() { testing::writeFile(vendors + "/amdocl64.icd", "libamdocl64.so\n"); }
    // The guard key as another process would read it from disk.
    QString keyOnDisk() const {
        // Reads the file itself, because QSettings can hold a new value in memory before it is
        // written out.
        const QByteArray text = testing::readFile(userSettings->fileName());
        const int at = text.indexOf("LastOpenCLInitSuccess=");
        // The key with its equals sign is 22 characters long, so this takes the single digit after
        // it; a missing key gives an empty string.
        return at < 0 ? QString() : QString(text.mid(at + 22, 1));
    }

    testing::TemporarySettings temp{"OpenClGuardTest"};
    QString vendors;
    QString savedFolder;
};

TEST_F(OpenClGuardTest, ProbeRunsWithADriverThatDidNotCrashBefore) {
    registerAmdDriver();
    std::string log;
    EXPECT_TRUE(openClPreCheck(&log));
    EXPECT_EQ(log, "");

    // Another vendor only: no AMD driver.
    QFile::remove(vendors + "/amdocl64.icd");
    testing::writeFile(vendors + "/pocl.icd", "libpocl.so\n");
    EXPECT_FALSE(openClPreCheck(&log));
    EXPECT_EQ(log, kNoDriverMessage);
    EXPECT_TRUE(readLastOpenCLInitSuccess());
}

TEST_F(OpenClGuardTest, AttemptThatNeverReturnedSkipsOpenClNextTime) {
    registerAmdDriver();
    markOpenClAttempt();
    EXPECT_EQ(keyOnDisk(), "0");  // written through before the driver loads
    // Text already in the log must stay in front, since the check appends its message.
    std::string log = "earlier\n";
    EXPECT_FALSE(openClPreCheck(&log));
    EXPECT_EQ(log,
              "earlier\nPrevious attempt to initialize AMD/ATI OpenCL failed and Lumora "
              "OpenCL support was disabled.\nIf you are using an AMD/ATI card and want "
              "Lumora to utilize it please contact us at " +
                  std::string(kMakerSupportEmail) + " for instructions.");
    EXPECT_FALSE(readLastOpenCLInitSuccess());

    markOpenClSurvived();
    EXPECT_EQ(keyOnDisk(), "1");
    // A null log is accepted here, where the check passes.
    EXPECT_TRUE(openClPreCheck(nullptr));
}

TEST_F(OpenClGuardTest, WithoutDriverAFailedAttemptIsForgotten) {
    // With no driver registered the stored failure is reset to success, so a driver added later is
    // not refused because of it.
    writeLastOpenCLInitSuccess(false);
    std::string log;
    EXPECT_FALSE(openClPreCheck(&log));
    EXPECT_EQ(log, kNoDriverMessage);
    EXPECT_TRUE(readLastOpenCLInitSuccess());
}

// A device policy for the portable CPU runtime needs no AMD driver; the
// guard against a crashed attempt still holds.
TEST_F(OpenClGuardTest, PortableRuntimePolicyPassesWithoutAnAmdDriver) {
    // The policy is process-wide, so it is kept here and put back at the end.
    const OpenClDevicePolicy saved = openClDevicePolicy();
    setOpenClDevicePolicy(poclDevicePolicy());
    testing::writeFile(vendors + "/pocl.icd", "libpocl.so\n");
    std::string log;
    EXPECT_TRUE(openClPreCheck(&log));
    EXPECT_EQ(log, "");
    markOpenClAttempt();
    EXPECT_FALSE(openClPreCheck(&log));
    EXPECT_NE(log.find("Previous attempt to initialize AMD/ATI OpenCL failed"), std::string::npos);
    setOpenClDevicePolicy(saved);
}

TEST_F(OpenClGuardTest, UnreadableVendorFolderCountsAsRegisteredDriver) {
    // This folder is never created, so it cannot be listed.
    setOpenClVendorFolder(temp.root() + "/no such folder");
    std::string log;
    EXPECT_TRUE(openClPreCheck(&log));
    EXPECT_EQ(log, "");
}

}  // namespace
}  // namespace lumora
