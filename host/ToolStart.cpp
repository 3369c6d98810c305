#include "host/ToolStart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "engine/foundation/GivenDescriptors.h"
#include "engine/foundation/TemporaryFileRegistry.h"
#include "host/ToolOutput.h"

namespace lumora {

namespace {

const char* startedTool = "";

// Opened the way round that keeps its use: standard input for reading, the
// others for writing. The lowest free number is the closed one, as the
// lower ones are open by then.
void openClosedStandardDescriptors() {
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != descriptor) {
            ::dup2(opened, descriptor);
            ::close(opened);
        }
    }
}

}  // namespace

void startTool(const char* tool) {
    startedTool = tool;
    openClosedStandardDescriptors();
    noteGivenDescriptors();
    // Registered first, so that its check of the output runs last, after the
    // removal's exit handler.
    failWhenToolOutputIsLost(tool);
    removeTemporaryFilesOnSignals();
}

[[noreturn]] void failToolAtOnce(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", startedTool, message.c_str());
    std::fflush(stdout);
    removeRegisteredTemporaryFiles();
    std::_Exit(1);
}

}  // namespace lumora
