#include "app/QtPlatformVerdict.h"

#include <fcntl.h>
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

namespace lumora {

namespace {

PlatformVerdict verdict(PlatformStart start, std::string why = std::string()) {
    PlatformVerdict result;
    result.start = start;
    result.why = std::move(why);
    return result;
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// ---- X ----

// The X display Qt's X code opens, tried as it will open it.
PlatformVerdict xDisplayVerdict(const EnvironmentReader& environment, PlatformStart failure) {
    const std::optional<std::string> display = environment("DISPLAY");
    if (!display) return verdict(failure, "DISPLAY is unset");
    if (display->empty()) return verdict(failure, "DISPLAY is empty");
    auto probe = std::make_unique<XDisplayProbe>(*display);
    if (!probe->problem().empty()) {
        return verdict(failure,
                       "cannot open the display DISPLAY=" + *display + ": " + probe->problem());
    }
    PlatformVerdict result = verdict(PlatformStart::starts);
    result.display = std::move(probe);
    return result;
}

// ---- Wayland ----

std::string systemReason(int error) {
    return std::strerror(error);
}

// A compositor's listening socket at `path`: what libwayland connects to.
std::string socketProblem(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return path + " is too long a socket name";
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "no socket: " + systemReason(errno);
    const int connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int error = errno;
    close(fd);
    if (connected == 0) return std::string();
    return "no Wayland compositor answers at " + path + ": " + systemReason(error);
}

// A descriptor handed over in WAYLAND_SOCKET, which libwayland takes
// instead of any socket name when it reads as a number.
PlatformVerdict handedSocketVerdict(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    const long fd = std::strtol(text.c_str(), &end, 10);
    const bool number = errno == 0 && end != text.c_str() && *end == '\0';
    if (!number)
        return verdict(PlatformStart::declines, "WAYLAND_SOCKET=" + text + " is no number");
    if (fd < 0 || fd > INT32_MAX || (fcntl(int(fd), F_GETFD) == -1 && errno == EBADF)) {
        return verdict(PlatformStart::declines,
                       "WAYLAND_SOCKET=" + text + " is no open descriptor");
    }
    return verdict(PlatformStart::starts);
}

PlatformVerdict waylandVerdict(const EnvironmentReader& environment) {
    if (const std::optional<std::string> handed = environment("WAYLAND_SOCKET"))
        return handedSocketVerdict(*handed);
    const std::string name = environment("WAYLAND_DISPLAY").value_or("wayland-0");
    std::string path = name;
    if (!startsWith(name, "/")) {
        const std::string runtime = valueOf(environment, "XDG_RUNTIME_DIR");
        if (!startsWith(runtime, "/")) {
            return verdict(PlatformStart::declines,
                           "WAYLAND_DISPLAY=" + name + " lies in XDG_RUNTIME_DIR, which is " +
                               (runtime.empty() ? "unset" : "not an absolute path"));
        }
        path = runtime + "/" + name;
    }
    const std::string problem = socketProblem(path);
    if (problem.empty()) return verdict(PlatformStart::starts);
    return verdict(PlatformStart::declines, problem);
}

// ---- Devices ----

bool opensReadWrite(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// A DRM device as the KMS integrations find one (/dev/dri/card*).
bool hasDrmDevice() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
        const std::string name = entry.path().filename().string();
        if (startsWith(name, "card") && opensReadWrite(entry.path().string())) return true;
    }
    return false;
}

// A framebuffer device that opens and answers for its screen.
bool framebufferAnswers(const std::string& path, int flags) {
    const int fd = open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    fb_var_screeninfo screen{};
    const bool answers = ioctl(fd, FBIOGET_VSCREENINFO, &screen) == 0;
    close(fd);
    return answers;
}

bool isSet(const EnvironmentReader& environment, const char* name) {
    return environment(name).has_value();
}

// ---- linuxfb ----

// A variable read as Qt reads a number from the environment: the whole
// text in any base C spells (0x1, 010), else 0.
long qtIntegerValue(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 0);
    return errno == 0 && !text.empty() && *end == '\0' ? value : 0;
}

// Its "fb=" argument, else /dev/fb0, else /dev/graphics/fb0 where /dev/fb0
// is missing.
std::string linuxFramebuffer(const QtPlatformEntry& platform) {
    for (const std::string& argument : platform.arguments) {
        if (startsWith(argument, "fb=")) return argument.substr(3);
    }
    if (!std::filesystem::exists("/dev/fb0") && std::filesystem::exists("/dev/graphics/fb0"))
        return "/dev/graphics/fb0";
    return "/dev/fb0";
}

// Qt takes linuxfb even when its screen fails, and then ends the process
// at the first window, for there is no screen to put it on.
PlatformVerdict linuxFbVerdict(const QtPlatformEntry& platform,
                               const EnvironmentReader& environment) {
    const std::string drm = valueOf(environment, "QT_QPA_FB_DRM");
    if (qtIntegerValue(drm) != 0) {
        if (hasDrmDevice()) return verdict(PlatformStart::starts);
        return verdict(PlatformStart::endsProcess,
                       "it has no screen for a window: QT_QPA_FB_DRM=" + drm +
                           " asks for a DRM device and /dev/dri has none that opens");
    }
    const std::string device = linuxFramebuffer(platform);
    if (framebufferAnswers(device, O_RDWR)) return verdict(PlatformStart::starts);
    return verdict(PlatformStart::endsProcess,
                   "it has no screen for a window: the framebuffer " + device + " does not open");
}

// ---- eglfs ----

// The device integration eglfs takes: QT_QPA_EGLFS_INTEGRATION's when it
// is installed ("none" for the plain framebuffer), else the X one where
// DISPLAY is set at all, else the KMS one, else any installed.
std::string eglDeviceIntegration(const EnvironmentReader& environment) {
    const QtPluginKeys integrations = installedEglDeviceIntegrations(environment);
    const std::optional<std::string> requested = environment("QT_QPA_EGLFS_INTEGRATION");
    if (requested && *requested == "none") return "none";
    if (requested && integrations.has(*requested)) return *requested;
    const std::string preferred = isSet(environment, "DISPLAY") ? "eglfs_x11" : "eglfs_kms";
    if (integrations.has(preferred)) return preferred;
    if (integrations.keys.empty()) return "none";
    return *integrations.keys.begin();
}

PlatformVerdict eglFsVerdict(const EnvironmentReader& environment) {
    const std::string integration = eglDeviceIntegration(environment);
    if (integration == "eglfs_x11") {
        PlatformVerdict onX = xDisplayVerdict(environment, PlatformStart::endsProcess);
        if (onX.start != PlatformStart::starts)
            onX.why = "its X integration (eglfs_x11): " + onX.why;
        return onX;
    }
    if (startsWith(integration, "eglfs_kms")) {
        if (hasDrmDevice()) return verdict(PlatformStart::starts);
        return verdict(PlatformStart::endsProcess,
                       "its DRM integration (" + integration + ") finds no DRM device in /dev/dri");
    }
    if (integration == "none") {
        const std::string device = valueOf(environment, "QT_QPA_EGLFS_FB").empty()
                                       ? std::string("/dev/fb0")
                                       : valueOf(environment, "QT_QPA_EGLFS_FB");
        if (framebufferAnswers(device, O_RDONLY)) return verdict(PlatformStart::starts);
        return verdict(PlatformStart::endsProcess, "its framebuffer " + device + " does not open");
    }
    return verdict(PlatformStart::leftToQt);
}

// ---- minimalegl ----

// It draws through EGL straight on the framebuffer (window 0), which only
// an EGL driver for that framebuffer can; without one Qt ends the process.
PlatformVerdict minimalEglVerdict() {
    if (framebufferAnswers("/dev/fb0", O_RDWR)) return verdict(PlatformStart::leftToQt);
    return verdict(PlatformStart::endsProcess,
                   "it draws through EGL on the framebuffer, and /dev/fb0 does not open");
}

}  // namespace

PlatformVerdict judgeQtPlatform(const QtPlatformEntry& platform, const QtPluginKeys& installed,
                                const EnvironmentReader& environment) {
    const std::string& name = platform.name;
    if (!installed.has(name)) {
        return verdict(PlatformStart::notInstalled,
                       "no Qt platform plugin of that name is installed");
    }
    if (name == "xcb") return xDisplayVerdict(environment, PlatformStart::declines);
    if (startsWith(name, "wayland")) return waylandVerdict(environment);
    if (name == "offscreen" || name == "minimal" || name == "vnc")
        return verdict(PlatformStart::starts);
    if (name == "linuxfb") return linuxFbVerdict(platform, environment);
    if (name == "eglfs") return eglFsVerdict(environment);
    if (name == "minimalegl") return minimalEglVerdict();
    return verdict(PlatformStart::leftToQt);
}

}  // namespace lumora
