/*
 * Starts the plug-in library in settings folders of the test program's own and makes the blocks
 * and frames the host tests share. The first call of testPlugin points the environment at a
 * temporary home and only then loads the library; every StartedHost goes through it, so that order
 * holds whichever test runs first. profiledPrivateData needs such a host itself, to fetch the
 * block it then fills with a profile.
 */
#include "PluginTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "engine/NoiseProfile.h"
#include "host/HostFrameConversion.h"
#include "host/PluginTlsSanitizerOptions.h"
#include "host/PrivateDataBlock.h"
#include "host/ProfileMaking.h"
#include "host/TestClip.h"
#include "tests/support/TestRoot.h"

namespace lumora {

namespace {

void useTestFolders() {
    const std::filesystem::path home = testing_support::testTempRoot() / "host-home";
    std::filesystem::create_directories(home);
    // The XDG variables take precedence over HOME, so setting HOME alone would leave a user's own
    // folders in use; the last argument 1 replaces values already set.
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("HOME", home.c_str(), 1);
}

std::vector<uint8_t> makeProfiledPrivateData() {
    RgbFrame flat;
    flat.allocate(256, 256, 255);
    // With one level everywhere, whatever varies after the next line is noise.
    std::fill(flat.samples.begin(), flat.samples.end(), uint16_t(120));
    addSignalDependentNoise(flat, 5, 0);
    NoiseProfile profile;
    const ProfileMakingResult made =
        makeProfileFromFrame(hostFrameFromRgb(flat, kAVXComponentType_UCHAR), profile);
    EXPECT_TRUE(made.built) << made.message;
    StartedHost started;
    std::vector<uint8_t> block(kPrivateDataBytes);
    // The effect's own block is the starting point, because applyToPrivateData leaves the format
    // word at its start as it finds it.
    started.host.parameters().getValue("PrivateData", block.data(), block.size());
    EXPECT_TRUE(applyToPrivateData(block, profile, privateDataSettings(block)));
    return block;
}

}  // namespace

PluginLibrary& testPlugin() {
    static PluginLibrary* library = [] {
        useTestFolders();
        return new PluginLibrary(defaultPluginPath());
    }();
    return *library;
}

const std::vector<uint8_t>& profiledPrivateData() {
    static const std::vector<uint8_t> block = makeProfiledPrivateData();
    return block;
}

std::shared_ptr<HostFrameBuffer> patternFrame(int32_t width, int32_t height, int32_t componentType,
                                              int32_t tag, int32_t alpha) {
    auto frame = std::make_shared<HostFrameBuffer>();
    frame->allocate(width, height, componentType);
    const bool eightBit = componentType == kAVXComponentType_UCHAR;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c) {
                // For x 1, y 2, c 1 and tag 1 this is 7 + 26 + 50 + 31 = 114, stored as 114 in
                // eight bits and as (114 - 40) * 70 = 5180 otherwise. The wider samples run from
                // -2800 to 15050, so values below zero are covered too.
                const int32_t v = (x * 7 + y * 13 + c * 50 + tag * 31) % 256;
                frame->setSample(x, y, c, eightBit ? v : (v - 40) * 70);
            }
            frame->setSample(x, y, 3, alpha);
        }
    }
    return frame;
}

StartedHost::StartedHost(bool withAllocator) : host(testPlugin(), withAllocator) {
    EXPECT_EQ(host.startup(), ACF_OK);
    EXPECT_EQ(host.registerAll(), ACF_OK);
    EXPECT_EQ(host.createEffect(), ACF_OK);
}

bool sameColours(const HostFrameBuffer& a, const HostFrameBuffer& b) {
    // Comes first because the loops below index b by the size of a.
    if (a.width != b.width || a.height != b.height) return false;
    for (int32_t y = 0; y < a.height; ++y) {
        for (int32_t x = 0; x < a.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                if (a.sample(x, y, c) != b.sample(x, y, c)) return false;
            }
        }
    }
    return true;
}

}  // namespace lumora
