#pragma once

// The folders the tests keep their files in.

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TestRoot.h"

namespace lumora {
namespace testing_support {

// A mount point as the mount table spells it: space, tab, newline and
// backslash as three octal digits after a backslash.
inline std::string unescapedMountPoint(const std::string& field) {
    std::string point;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            point += char(std::stoi(field.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            point += field[i];
        }
    }
    return point;
}

// The mount points at or below `folder`, deepest first.
inline std::vector<std::string> mountPointsWithin(const std::filesystem::path& folder) {
    const std::string top = std::filesystem::weakly_canonical(folder).string();
    std::vector<std::string> points;
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        fields >> id >> parent >> device >> root >> point;
        point = unescapedMountPoint(point);
        if (point == top || point.rfind(top + "/", 0) == 0) points.push_back(point);
    }
    std::sort(points.begin(), points.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return points;
}

// An empty folder for the running test's files, SUITE/TEST under
// testTempRoot(). What an earlier run left is removed, first the small file
// systems a test that was killed left mounted there: else the folder stays
// busy and every later run of the test fails.
inline std::filesystem::path freshTestFolder(const char* suite) {
    std::filesystem::path folder = testTempRoot() / suite;
    if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
        folder /= info->name();
    }
    for (const std::string& point : mountPointsWithin(folder)) {
        ::umount2(point.c_str(), MNT_DETACH);
    }
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

}  // namespace testing_support
}  // namespace lumora
