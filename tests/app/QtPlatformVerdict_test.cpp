// Each platform judged as its plugin judges it, on an environment of the
// test's own: the Wayland platforms by their compositor's socket in every
// form libwayland reads it, the platforms that need nothing, linuxfb and
// eglfs by their devices, and a platform without a plugin.

#include "app/QtPlatformVerdict.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "tests/support/DisplayWithoutServer.h"
#include "tests/support/TestFolder.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

// A socket at `path`, listening where `listening`, else bound and left
// without a listener (as a compositor that ended leaves it).
int socketAt(const fs::path& path, bool listening) {
    // The descriptor belongs to the caller, and closing it doesn't remove the name from the file
    // system. That is how a row gets a socket file with nobody behind it.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // snprintf cuts a path that doesn't fit sun_path, and the socket would then be bound under
    // another name than the rows use, so the path passed in must be short.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    // bind makes the socket file and fails if anything already stands at that name, which is why
    // the test empties its runtime folder first.
    EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // Nothing here ever accepts. A connection to a listening socket completes in the kernel's
    // queue, so a queue of 4 has to hold every connection made to one socket during the test.
    if (listening) EXPECT_EQ(listen(fd, 4), 0);
    return fd;
}

// One row: a platform, the whole environment it is judged in, and the verdict expected. A variable
// missing from the map is unset, which is not the same as one set to an empty value.
struct Case {
    const char* name;
    QtPlatformEntry platform;
    std::map<std::string, std::string> environment;
    PlatformStart expected;
    std::string why;  // a piece of the reason
};

TEST(QtPlatformVerdict, EachPlatformIsJudgedAsItsPluginJudges) {
    const fs::path folder = testing_support::freshTestFolder("QtPlatformVerdict");
    const fs::path runtime = testing_support::socketPath("runtime");
    // Sockets left by a run that broke off would make bind fail, so the folder is cleared before
    // it is made anew.
    fs::remove_all(runtime);
    fs::create_directories(runtime);
    const int compositor = socketAt(runtime / "wayland-0", true);
    const int second = socketAt(runtime / "wayland-1", true);
    const int stale = socketAt(runtime / "stale", false);
    // The name stays after the close, so connecting to it is refused rather than finding no file.
    // This keeps the row of the ended compositor apart from the one of wayland-9, where no file
    // exists.
    close(stale);
    // A regular file that exists but is no device, for the linuxfb row and the last eglfs row.
    std::ofstream(folder / "not-a-framebuffer") << "x";
    // An open descriptor that is no socket: the row that hands it over still expects a start, so
    // the verdict rests on the descriptor being open and not on what it leads to.
    const int handed = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const std::string dir = runtime.string();
    const std::string none = testing_support::displayWithoutServer();
    const QtPlatformEntry wayland{"wayland", {}};
    // Several Wayland rows keep the live wayland-0 within reach and still expect a refusal. With
    // WAYLAND_SOCKET "3x" or an empty WAYLAND_DISPLAY the judge must not fall back to the default
    // compositor. The row by path leaves XDG_RUNTIME_DIR out, since an absolute path needs no
    // folder.
    const Case cases[] = {
        {"the default compositor", wayland, {{"XDG_RUNTIME_DIR", dir}}, PlatformStart::starts, ""},
        {"a compositor by name",
         {"wayland-egl", {}},
         {{"XDG_RUNTIME_DIR", dir}, {"WAYLAND_DISPLAY", "wayland-1"}},
         PlatformStart::starts,
         ""},
        {"a compositor by its path",
         wayland,
         {{"WAYLAND_DISPLAY", dir + "/wayland-1"}},
         PlatformStart::starts,
         ""},
        {"a name without a runtime folder",
         wayland,
         {{"WAYLAND_DISPLAY", "wayland-1"}},
         PlatformStart::declines,
         "XDG_RUNTIME_DIR, which is unset"},
        {"a runtime folder that is no path",
         wayland,
         {{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_RUNTIME_DIR", "run"}},
         PlatformStart::declines,
         "not an absolute path"},
        {"no compositor",
         wayland,
         {{"XDG_RUNTIME_DIR", dir}, {"WAYLAND_DISPLAY", "wayland-9"}},
         PlatformStart::declines,
         "no Wayland compositor answers at " + dir + "/wayland-9"},
        {"a compositor that ended",
         wayland,
         {{"XDG_RUNTIME_DIR", dir}, {"WAYLAND_DISPLAY", "stale"}},
         PlatformStart::declines,
         "Connection refused"},
        {"an empty name",
         wayland,
         {{"XDG_RUNTIME_DIR", dir}, {"WAYLAND_DISPLAY", ""}},
         PlatformStart::declines,
         "no Wayland compositor answers"},
        {"a handed descriptor",
         wayland,
         {{"WAYLAND_SOCKET", std::to_string(handed)}},
         PlatformStart::starts,
         ""},
        {"a handed descriptor that is closed",
         wayland,
         {{"WAYLAND_SOCKET", "987"}},
         PlatformStart::declines,
         "no open descriptor"},
        {"a handed descriptor that is no number",
         wayland,
         {{"WAYLAND_SOCKET", "3x"}, {"XDG_RUNTIME_DIR", dir}},
         PlatformStart::declines,
         "no number"},
        {"offscreen", {"offscreen", {}}, {}, PlatformStart::starts, ""},
        {"minimal", {"minimal", {}}, {}, PlatformStart::starts, ""},
        {"vnc", {"vnc", {}}, {}, PlatformStart::starts, ""},
        {"a platform of a kind not judged here", {"custom", {}}, {}, PlatformStart::leftToQt, ""},
        {"a platform without a plugin",
         {"nowhere", {}},
         {},
         PlatformStart::notInstalled,
         "no Qt platform plugin"},
        {"xcb without DISPLAY", {"xcb", {}}, {}, PlatformStart::declines, "DISPLAY is unset"},
        {"xcb with an empty DISPLAY",
         {"xcb", {}},
         {{"DISPLAY", ""}},
         PlatformStart::declines,
         "DISPLAY is empty"},
        {"xcb with no server",
         {"xcb", {}},
         {{"DISPLAY", none}},
         PlatformStart::declines,
         "cannot open the display DISPLAY=" + none},
        {"linuxfb on a file that is no framebuffer",
         {"linuxfb", {"fb=" + (folder / "not-a-framebuffer").string()}},
         {},
         PlatformStart::endsProcess,
         "no screen for a window"},
        {"eglfs on X with no server",
         {"eglfs", {}},
         {{"DISPLAY", none}, {"QT_QPA_EGLFS_INTEGRATION", "eglfs_x11"}},
         PlatformStart::endsProcess,
         "its X integration (eglfs_x11): cannot open the display"},
        {"eglfs on X with an empty DISPLAY, which eglfs still takes for X",
         {"eglfs", {}},
         {{"DISPLAY", ""}},
         PlatformStart::endsProcess,
         "DISPLAY is empty"},
        {"eglfs on a framebuffer that is no framebuffer",
         {"eglfs", {}},
         {{"QT_QPA_EGLFS_INTEGRATION", "none"},
          {"QT_QPA_EGLFS_FB", (folder / "not-a-framebuffer").string()}},
         PlatformStart::endsProcess,
         "not-a-framebuffer does not open"},
    };
    // "nowhere" is left out on purpose and so comes back as notInstalled, while "custom" is listed
    // and gets as far as leftToQt.
    QtPluginKeys installed;
    installed.keys = {"wayland", "wayland-egl", "offscreen", "minimal", "vnc",
                      "custom",  "xcb",         "linuxfb",   "eglfs"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The judge sees the row's map and not the variables of the process, so the desktop the
        // test runs on can't change a verdict. Unset gives nullopt and empty gives an empty
        // string; the two xcb rows "DISPLAY is unset" and "DISPLAY is empty" depend on that
        // difference.
        const EnvironmentReader environment = [&](const char* name) -> std::optional<std::string> {
            const auto found = c.environment.find(name);
            return found != c.environment.end() ? std::optional<std::string>(found->second)
                                                : std::nullopt;
        };
        const PlatformVerdict verdict = judgeQtPlatform(c.platform, installed, environment);
        EXPECT_EQ(verdict.start, c.expected) << verdict.why;
        // Only a piece is compared, so a row can pin the telling words without repeating the full
        // sentence.
        EXPECT_NE(verdict.why.find(c.why), std::string::npos) << verdict.why;
        // A reason is given exactly when there is something to explain: declines, endsProcess and
        // notInstalled carry one, starts and leftToQt none.
        EXPECT_EQ(verdict.why.empty(),
                  c.expected == PlatformStart::starts || c.expected == PlatformStart::leftToQt);
    }
    // The descriptors stay open until the last row is judged; closed earlier, the rows that expect
    // a start from them would decline.
    close(handed);
    close(compositor);
    close(second);
    fs::remove_all(runtime);
}

}  // namespace
}  // namespace lumora
