#include "imagefiles/CameraInfo.h"

#include <gtest/gtest.h>

#include <cstring>

namespace lumora {
namespace {

bool allZero(const CameraInfo& info) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&info);
    for (size_t i = 0; i < sizeof info; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

TEST(CameraInfo, NewAndClearedRecordsAreAllZero) {
    CameraInfo info;
    EXPECT_TRUE(allZero(info));
    std::memset(static_cast<void*>(&info), 0xA5, sizeof info);
    info.clear();
    EXPECT_TRUE(allZero(info));
}

}  // namespace
}  // namespace lumora
