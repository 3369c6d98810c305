// The platform list Qt walks, read from the environment as Qt reads it,
// checked against the toolkit itself: a child of this program makes Qt's
// application under each environment of the table, and Qt's own log of
// the platforms it tries gives their names and order.

#include "app/QtPlatformList.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QGuiApplication>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/DisplayWithoutServer.h"
#include "tests/support/TestFolder.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

using Settings = std::map<std::string, std::optional<std::string>>;

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string fileText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The names Qt tried, in its order, from its plugin log; the one it
// started on last, where it started.
std::vector<std::string> namesQtTried(const std::string& log) {
    std::vector<std::string> names;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        for (const std::string lead : {"Qt platform plugin \"", "started on \""}) {
            const size_t at = line.find(lead);
            if (at == std::string::npos) continue;
            const size_t start = at + lead.size();
            names.push_back(line.substr(start, line.find('"', start) - start));
        }
    }
    return names;
}

// Runs the child under `settings` (unset where a value is missing) and
// answers Qt's log, kept in `log`.
std::string qtLogUnder(const Settings& settings, const fs::path& log) {
    // env takes its -u options before any setting.
    std::string command = "env";
    for (const auto& [name, value] : settings) {
        if (!value) command += " -u " + name;
    }
    for (const auto& [name, value] : settings) {
        if (value) command += " " + name + "=" + quoted(*value);
    }
    command +=
        " LUMORA_QT_START_CHILD=1 ASAN_OPTIONS=detect_leaks=0 QT_LOGGING_RULES=qt.qpa.plugin=true "
        "/proc/" +
        std::to_string(getpid()) + "/exe --gtest_filter=QtStartChild.* > /dev/null 2> " +
        quoted(log.string());
    std::system(command.c_str());
    return fileText(log);
}

// Every QT_QPA_PLATFORM spelling a user may give (letter cases, lists,
// arguments, empty entries, spaces), each with every session type as
// sessions spell it and as they do not; the desktop only where Qt could
// read it, on a Wayland session without QT_QPA_PLATFORM.
std::vector<Settings> generatedEnvironments() {
    const std::vector<std::optional<std::string>> platforms = {std::nullopt,
                                                               "",
                                                               "xcb",
                                                               "XCB",
                                                               "Xcb",
                                                               "wayland;xcb",
                                                               "wayland",
                                                               "WAYLAND;XCB:x=1",
                                                               ";xcb;",
                                                               "foo;bar",
                                                               " xcb",
                                                               "xcb;offscreen",
                                                               "Offscreen:size=64x48"};
    const std::vector<std::optional<std::string>> sessions = {std::nullopt, "x11", "wayland",
                                                              "Wayland"};
    const std::vector<std::optional<std::string>> desktops = {std::nullopt, "KDE", "GNOME",
                                                              "ubuntu:GNOME"};
    std::vector<Settings> environments;
    for (const auto& platform : platforms) {
        for (const auto& session : sessions) {
            const bool desktopMatters = platform.value_or("").empty() && session == "wayland";
            for (const auto& desktop : desktops) {
                if (desktop && !desktopMatters) continue;
                environments.push_back({{"QT_QPA_PLATFORM", platform},
                                        {"XDG_SESSION_TYPE", session},
                                        {"XDG_CURRENT_DESKTOP", desktop},
                                        {"XDG_SESSION_DESKTOP", desktop}});
            }
        }
    }
    return environments;
}

std::string describe(const Settings& settings) {
    std::string text;
    for (const auto& [name, value] : settings) {
        text += name + (value ? "=\"" + *value + "\" " : " unset ");
    }
    return text;
}

// Qt's log under each environment, four children at a time.
std::vector<std::string> qtLogsUnder(const std::vector<Settings>& environments,
                                     const fs::path& folder) {
    std::vector<std::string> logs(environments.size());
    std::atomic<size_t> next{0};
    const auto work = [&] {
        for (size_t i = next++; i < environments.size(); i = next++)
            logs[i] = qtLogUnder(environments[i], folder / ("qt" + std::to_string(i) + ".log"));
    };
    std::vector<std::thread> workers;
    for (int n = 0; n < 4; ++n) workers.emplace_back(work);
    for (std::thread& worker : workers) worker.join();
    return logs;
}

TEST(QtPlatformList, IsTheListQtTriesInItsOrder) {
    const fs::path folder = testing_support::freshTestFolder("QtPlatformList");
    std::vector<Settings> environments = generatedEnvironments();
    for (Settings& settings : environments) {
        // No X server answers, so that Qt goes on past xcb and tells
        // every platform it tries.
        settings["DISPLAY"] = testing_support::displayWithoutServer();
        settings["WAYLAND_DISPLAY"] = std::nullopt;
        settings["QT_QPA_PLATFORM_PLUGIN_PATH"] = std::nullopt;
        settings["QT_PLUGIN_PATH"] = std::nullopt;
    }
    const std::vector<std::string> logs = qtLogsUnder(environments, folder);
    for (size_t i = 0; i < environments.size(); ++i) {
        const Settings& settings = environments[i];
        SCOPED_TRACE(describe(settings));
        const EnvironmentReader environment = [&](const char* name) -> std::optional<std::string> {
            const auto found = settings.find(name);
            return found != settings.end() ? found->second : std::nullopt;
        };
        std::vector<std::string> names;
        for (const QtPlatformEntry& entry : qtPlatformList(environment)) {
            names.push_back(entry.name);
            if (entry.name == "offscreen") break;  // Qt starts on it
        }
        EXPECT_EQ(names, namesQtTried(logs[i]));
    }
}

TEST(QtPlatformList, KeepsEachEntrysArguments) {
    const EnvironmentReader environment = [](const char* name) -> std::optional<std::string> {
        if (std::string(name) == "QT_QPA_PLATFORM")
            return std::string("LinuxFB:fb=/dev/fb1:tty=/dev/tty2;xcb");
        return std::nullopt;
    };
    const std::vector<QtPlatformEntry> expected = {{"linuxfb", {"fb=/dev/fb1", "tty=/dev/tty2"}},
                                                   {"xcb", {}}};
    EXPECT_EQ(qtPlatformList(environment), expected);
}

// The child: Qt's application made as the window's is, under the
// environment its parent gave. Qt ends it where no platform starts; no
// core file is left behind.
TEST(QtStartChild, MakesTheApplication) {
    if (qgetenv("LUMORA_QT_START_CHILD") != "1")
        GTEST_SKIP() << "runs as a child of QtPlatformList";
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    static int argc = 0;
    static char* argv[] = {nullptr};
    QGuiApplication application(argc, argv);
    std::fprintf(stderr, "started on \"%s\"\n", qPrintable(QGuiApplication::platformName()));
}

}  // namespace
}  // namespace lumora
