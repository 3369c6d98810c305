// Every platform list Qt may walk, on every kind of display, through both
// entries that open the configuration window: `lumora-host configure` and
// the plug-in's configure entry called as a host calls it, each a process
// of its own under the row's environment. What Qt would do is asked of Qt
// itself: a child of this program makes Qt's application and a small
// window under the same environment, and Qt's log says which platforms it
// tried. Where Qt would end the process, both entries refuse (the tool
// with exit 1, the entry with a failed call), naming the variables read and
// why each platform Qt tried cannot start, and write nothing; where Qt opens
// a window, both open theirs on the same platform. Neither ends by a signal.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "HostToolRun.h"
#include "PluginTestSupport.h"
#include "host/EffectHost.h"
#include "host/FramePattern.h"
#include "host/FrameSource.h"
#include "host/HostEffectContext.h"
#include "host/PrivateDataBlock.h"
#include "host/RgbFrameFiles.h"
#include "host/TestClip.h"
#include "host/tools/ConfigureWindowScript.h"
#include "platform/acf/AcfBase.h"
#include "platform/acf/AcfComponentKit.h"
#include "platform/acf/AvxEffect.h"
#include "tests/support/DisplayWithoutServer.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

constexpr const char* kChildVariable = "LUMORA_DISPLAY_TABLE_CHILD";

bool xvfbRunInstalled() {
    return std::system("command -v xvfb-run > /dev/null 2>&1") == 0;
}

fs::path self() {
    return fs::canonical("/proc/self/exe");
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The text after `lead` on the lines that hold it, up to the next quote
// where `quoted`.
std::vector<std::string> valuesAfter(const std::string& text, const std::string& lead,
                                     bool quoted) {
    std::vector<std::string> values;
    for (const std::string& line : linesOf(text)) {
        const size_t at = line.find(lead);
        if (at == std::string::npos) continue;
        const size_t start = at + lead.size();
        values.push_back(quoted ? line.substr(start, line.find('"', start) - start)
                                : line.substr(start));
    }
    return values;
}

// The names of a refusal's lines that say why a platform cannot start
// ("  xcb: ..."), in their order.
std::vector<std::string> platformLines(const std::string& err) {
    std::vector<std::string> names;
    for (const std::string& line : linesOf(err)) {
        if (line.rfind("  ", 0) != 0 || line.rfind("  Qt", 0) == 0) continue;
        const size_t colon = line.find(": ");
        if (colon != std::string::npos) names.push_back(line.substr(2, colon - 2));
    }
    return names;
}

enum class Entry { tool, plugin };
enum class DisplayKind { noServer, empty, working };

struct Row {
    Entry entry;
    std::optional<std::string> platform;  // QT_QPA_PLATFORM
    std::optional<std::string> session;   // XDG_SESSION_TYPE
    std::optional<std::string> desktop;   // XDG_CURRENT_DESKTOP and XDG_SESSION_DESKTOP
    DisplayKind display;
};

std::string shown(const std::optional<std::string>& value) {
    return value ? "\"" + *value + "\"" : std::string("unset");
}

std::string describe(const Row& row) {
    static const char* displays[] = {"a display with no server", "an empty DISPLAY",
                                     "a working display"};
    return std::string(row.entry == Entry::tool ? "the tool" : "the plug-in's entry") +
           ", QT_QPA_PLATFORM " + shown(row.platform) + ", XDG_SESSION_TYPE " + shown(row.session) +
           ", desktop " + shown(row.desktop) + ", " + displays[int(row.display)];
}

// Every platform setting of the kind a user gives (Qt's default, xcb in
// three letter cases, lists with Wayland first, Wayland alone, platforms
// that need no display, a platform Qt takes and then cannot open a window
// on) with every session type, the desktop where Qt could read it, on
// every kind of display, for both entries.
std::vector<Row> generatedRows() {
    const std::vector<std::optional<std::string>> platforms = {
        std::nullopt,        "xcb",        "XCB", "Xcb", "wayland;xcb", "wayland", "offscreen",
        "wayland;offscreen", "linuxfb;xcb"};
    const std::vector<std::optional<std::string>> sessions = {std::nullopt, "wayland", "x11"};
    const std::vector<std::optional<std::string>> desktops = {std::nullopt, "KDE", "GNOME"};
    std::vector<Row> rows;
    for (Entry entry : {Entry::tool, Entry::plugin}) {
        for (const auto& platform : platforms) {
            for (const auto& session : sessions) {
                for (const auto& desktop : desktops) {
                    if (desktop && (platform || session != "wayland")) continue;
                    for (DisplayKind display :
                         {DisplayKind::noServer, DisplayKind::empty, DisplayKind::working}) {
                        rows.push_back({entry, platform, session, desktop, display});
                    }
                }
            }
        }
    }
    return rows;
}

// The row's environment as words for env: everything Qt reads for its
// platform unset first, then the row's settings.
std::string environmentOf(const Row& row, const std::string& workingDisplay) {
    std::string words =
        "-u QT_QPA_PLATFORM -u XDG_SESSION_TYPE -u XDG_CURRENT_DESKTOP -u XDG_SESSION_DESKTOP "
        "-u WAYLAND_DISPLAY -u WAYLAND_SOCKET -u QT_QPA_PLATFORM_PLUGIN_PATH -u QT_PLUGIN_PATH";
    if (row.platform) words += " QT_QPA_PLATFORM=" + shellQuoted(*row.platform);
    if (row.session) words += " XDG_SESSION_TYPE=" + *row.session;
    if (row.desktop)
        words += " XDG_CURRENT_DESKTOP=" + *row.desktop + " XDG_SESSION_DESKTOP=" + *row.desktop;
    switch (row.display) {
        case DisplayKind::noServer:
            return words + " DISPLAY=" + testing_support::displayWithoutServer();
        case DisplayKind::empty:
            return words + " DISPLAY=";
        case DisplayKind::working:
            return words + " DISPLAY=" + workingDisplay;
    }
    return words;
}

// What Qt did under an environment: the platforms it passed over, in
// order; whether it ended for want of any platform that starts; the one it
// opened a window on (none where it ended the process).
struct QtOutcome {
    std::vector<std::string> tried;
    bool noneStarted = false;
    std::optional<std::string> windowOn;
};

QtOutcome outcomeOf(const ToolRun& run) {
    QtOutcome outcome;
    outcome.tried = valuesAfter(run.err, "Qt platform plugin \"", true);
    outcome.noneStarted =
        run.err.find("no Qt platform plugin could be initialized") != std::string::npos;
    const std::vector<std::string> on =
        valuesAfter(run.err, "child window on the platform ", false);
    if (run.exitCode == 0 && on.size() == 1) outcome.windowOn = on.front();
    return outcome;
}

class DisplayPlatformsTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = freshTestFolder("DisplayPlatforms");
        RgbFrame frame;
        renderCleanFrame(64, 48, 0, 255, frame);
        ASSERT_TRUE(writePnmFile(numberedPath(clipPattern(), 0), frame));
    }

    std::string clipPattern() const { return (folder_ / "frame_%04d.ppm").string(); }

    // The row's folder, with the block the tool is given.
    fs::path rowFolder(size_t index) const {
        const fs::path folder = folder_ / ("row" + std::to_string(index));
        fs::create_directories(folder / "home");
        EXPECT_TRUE(writeBlockFile((folder / "private.bin").string(), profiledPrivateData()));
        return folder;
    }

    ToolInvocation entryRun(const Row& row, const fs::path& folder,
                            const std::string& workingDisplay) const {
        const std::string environment = environmentOf(row, workingDisplay) +
                                        " LUMORA_HOST_WINDOW_ACTION=cancel "
                                        "LUMORA_HOST_WINDOW_SECONDS=120";
        if (row.entry == Entry::tool) {
            return {hostToolPath(),
                    "configure --input " + shellQuoted(clipPattern()) + " --private-data " +
                        shellQuoted(folder / "private.bin"),
                    folder,
                    folder / "home",
                    environment,
                    "",
                    false};
        }
        return {self(),
                "--gtest_filter=DisplayTableChild.CallsThePluginsConfigureEntry",
                folder,
                folder / "home",
                environment + " " + kChildVariable + "=1",
                "",
                false};
    }

    ToolInvocation qtRun(const Row& row, const fs::path& folder,
                         const std::string& workingDisplay) const {
        return {self(),
                "--gtest_filter=DisplayTableChild.QtOpensAWindow",
                folder / "qt",
                folder / "home",
                environmentOf(row, workingDisplay) + " QT_LOGGING_RULES=qt.qpa.plugin=true " +
                    kChildVariable + "=1",
                "",
                false};
    }

    fs::path folder_;
};

// The lines of a refusal: the headline after the entry's words, the line
// that names the variables and the platforms Qt tries, and one line for
// each platform Qt tried.
void expectRefusal(const Row& row, const ToolRun& run, const QtOutcome& qt) {
    const std::string lead =
        row.entry == Entry::tool ? "lumora-host: configure " : "Error: the configuration window ";
    const std::vector<std::string> headlines = valuesAfter(run.err, lead, false);
    ASSERT_EQ(headlines.size(), 1u) << run.err;
    if (row.entry == Entry::tool) {
        EXPECT_EQ(run.exitCode, 1) << run.err;
    } else {
        EXPECT_EQ(run.exitCode, 0) << "the child ends by itself\n" << run.err;
        EXPECT_NE(run.err.find("entry answered " + std::to_string(ACF_E_FAIL) + "\n"),
                  std::string::npos)
            << run.err;
    }
    const std::vector<std::string> names = valuesAfter(run.err, "  Qt tries ", false);
    ASSERT_EQ(names.size(), 1u) << run.err;
    for (const char* variable : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        EXPECT_NE(names.front().find(variable), std::string::npos) << run.err;
    // A line for each platform Qt tried, in its order; where Qt took one
    // and ended the process on it, that one last.
    std::vector<std::string> expected;
    for (const std::string& name : qt.tried) expected.push_back(name.empty() ? "\"\"" : name);
    if (!qt.noneStarted) {
        ASSERT_FALSE(platformLines(run.err).empty()) << run.err;
        expected.push_back(platformLines(run.err).back());
        EXPECT_EQ(headlines.front().rfind("cannot open a window: Qt would end the process on the "
                                          "platform " +
                                              expected.back() + ": ",
                                          0),
                  0u)
            << run.err;
    }
    EXPECT_EQ(platformLines(run.err), expected) << run.err;
    // Qt's X platform passed over reads as it always did.
    const bool xcbTried = std::find(qt.tried.begin(), qt.tried.end(), "xcb") != qt.tried.end();
    if (xcbTried && row.display == DisplayKind::empty) {
        EXPECT_EQ(headlines.front().rfind(
                      "needs a display: set DISPLAY, or QT_QPA_PLATFORM=offscreen", 0),
                  0u)
            << run.err;
    } else if (xcbTried && row.display == DisplayKind::noServer) {
        EXPECT_EQ(headlines.front().rfind("cannot open the display DISPLAY=", 0), 0u) << run.err;
    }
}

void expectWindow(const Row& row, const ToolRun& run, const std::string& platform) {
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(valuesAfter(run.err, "lumora-host: window on the platform ", false),
              std::vector<std::string>{platform})
        << run.err;
    if (row.entry == Entry::plugin) {
        EXPECT_NE(run.err.find("entry answered 0\n"), std::string::npos) << run.err;
    }
}

// Files of the row's folder but the run's own output files, with sizes.
std::string writtenUnder(const fs::path& folder) {
    std::string files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name == "out.txt" || name == "err.txt" || name == "qt" ||
            entry.path().parent_path().filename() == "qt")
            continue;
        files +=
            entry.path().string() +
            (entry.is_regular_file() ? " " + std::to_string(entry.file_size()) : std::string()) +
            "\n";
    }
    return files;
}

TEST_F(DisplayPlatformsTest, EveryPlatformListOnEveryDisplay) {
    if (qgetenv(kChildVariable) == "1") GTEST_SKIP() << "runs the table, not a row";
    if (qgetenv("LUMORA_UNDER_XVFB") != "1") {
        if (!xvfbRunInstalled()) GTEST_SKIP() << "xvfb-run is not installed";
        // The whole table once on one server of its own, its rows' working
        // display.
        const std::string command =
            "xvfb-run -a -s '-screen 0 640x480x24' env LUMORA_UNDER_XVFB=1 " + shellQuoted(self()) +
            " --gtest_filter=DisplayPlatformsTest.EveryPlatformListOnEveryDisplay";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return;
    }
    const std::string workingDisplay = qgetenv("DISPLAY").toStdString();
    const std::vector<Row> rows = generatedRows();
    // Each row's entry, then Qt's own answer once for each environment:
    // both entries share it.
    std::vector<ToolInvocation> runs;
    std::vector<fs::path> folders;
    std::vector<std::string> before;
    std::map<std::string, size_t> qtRunOf;
    std::vector<size_t> qtIndex;
    for (size_t i = 0; i < rows.size(); ++i) {
        folders.push_back(rowFolder(i));
        runs.push_back(entryRun(rows[i], folders[i], workingDisplay));
        before.push_back(writtenUnder(folders[i]));
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string environment = environmentOf(rows[i], workingDisplay);
        if (qtRunOf.count(environment) == 0) {
            qtRunOf[environment] = runs.size();
            fs::create_directories(folders[i] / "qt");
            runs.push_back(qtRun(rows[i], folders[i], workingDisplay));
        }
        qtIndex.push_back(qtRunOf[environment]);
    }
    const std::vector<ToolRun> results = runToolsAtOnce(runs, 4);
    size_t refusals = 0;
    std::set<std::string> windows;
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(describe(rows[i]));
        const ToolRun& entry = results[i];
        const QtOutcome qt = outcomeOf(results[qtIndex[i]]);
        if (qt.windowOn) {
            expectWindow(rows[i], entry, *qt.windowOn);
            windows.insert(*qt.windowOn);
        } else {
            expectRefusal(rows[i], entry, qt);
            EXPECT_EQ(writtenUnder(folders[i]), before[i]) << "nothing is written";
            EXPECT_EQ(fileText(folders[i] / "private.bin"),
                      std::string(profiledPrivateData().begin(), profiledPrivateData().end()));
            ++refusals;
        }
    }
    // Both kinds of answer came, each from the toolkit.
    EXPECT_GT(refusals, 0u);
    EXPECT_EQ(windows, (std::set<std::string>{"offscreen", "xcb"}));
}

// ---- The rows' children ----

// Qt's application and a small window, made as the configuration window's
// are; Qt ends the process where it cannot. No core file is left.
TEST(DisplayTableChild, QtOpensAWindow) {
    if (qgetenv(kChildVariable) != "1") GTEST_SKIP() << "a row of the display table";
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    static int argc = 0;
    static char* argv[] = {nullptr};
    QApplication application(argc, argv);
    QWidget window;
    window.resize(64, 48);
    window.show();
    QElapsedTimer waited;
    waited.start();
    while (!window.windowHandle()->isExposed() && waited.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_TRUE(window.windowHandle()->isExposed());
    std::fprintf(stderr, "child window on the platform %s\n",
                 QGuiApplication::platformName().toLocal8Bit().constData());
}

// The plug-in's configure entry as a host calls it, with no check of the
// host's before it; the window script cancels the window.
TEST(DisplayTableChild, CallsThePluginsConfigureEntry) {
    if (qgetenv(kChildVariable) != "1") GTEST_SKIP() << "a row of the display table";
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    std::string error;
    ASSERT_TRUE(installConfigureWindowScript(error)) << error;
    StartedHost started;
    ASSERT_EQ(started.host.createConfigurationComponent(), ACF_OK);
    const std::vector<uint8_t> before = profiledPrivateData();
    ASSERT_TRUE(started.host.parameters().setValue("PrivateData", before.data(), before.size()));
    MemoryFrameSource clip;
    clip.add(patternFrame(64, 48, kAVXComponentType_UCHAR, 1));
    AcfPtr<HostEffectContext> context;
    *context.put() =
        new HostEffectContext(&started.host.parameters(), &clip, started.host.checks());
    AcfPtr<HostFrameContext> frameContext;
    *frameContext.put() = new HostFrameContext;
    AcfPtr<HostRenderContext> renderContext;
    *renderContext.put() = new HostRenderContext;
    const ACFRESULT result = started.host.configurationComponent()->doModal(
        context.get(), frameContext.get(), renderContext.get());
    std::fprintf(stderr, "entry answered %d\n", int(result));
    std::vector<uint8_t> after(before.size());
    started.host.parameters().getValue("PrivateData", after.data(), after.size());
    EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace lumora
