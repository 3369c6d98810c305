#include "HostToolRun.h"

#include <sys/wait.h>

#include <fstream>
#include <sstream>

namespace lumora {

std::string shellQuoted(const std::filesystem::path& path) {
    return "'" + path.string() + "'";
}

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool hasLine(const std::string& text, const std::string& line) {
    const size_t star = line.find('*');
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        const std::string candidate =
            text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (star == std::string::npos) {
            if (candidate == line) return true;
        } else {
            const std::string before = line.substr(0, star);
            const std::string after = line.substr(star + 1);
            if (candidate.size() >= before.size() + after.size() &&
                candidate.compare(0, before.size(), before) == 0 &&
                candidate.compare(candidate.size() - after.size(), after.size(), after) == 0)
                return true;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

ToolRun runHostTool(const std::string& arguments, const std::filesystem::path& folder,
                    const std::filesystem::path& home, const std::string& environment,
                    const std::string& launcher) {
    return runTool(hostToolPath(), arguments, folder, home, environment, launcher);
}

ToolRun runTool(const std::filesystem::path& tool, const std::string& arguments,
                const std::filesystem::path& folder, const std::filesystem::path& home,
                const std::string& environment, const std::string& launcher) {
    const std::filesystem::path out = folder / "out.txt";
    const std::filesystem::path err = folder / "err.txt";
    const std::string command = launcher + " env " + environment +
                                " ASAN_OPTIONS=detect_leaks=0 HOME=" + shellQuoted(home) +
                                " XDG_CONFIG_HOME=" + shellQuoted(home / "config") +
                                " XDG_DATA_HOME=" + shellQuoted(home / "data") + " " +
                                shellQuoted(tool) + " " + arguments + " > " + shellQuoted(out) +
                                " 2> " + shellQuoted(err);
    const int status = std::system(command.c_str());
    ToolRun result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = fileText(out);
    result.err = fileText(err);
    return result;
}

}  // namespace lumora
