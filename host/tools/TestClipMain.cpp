// lumora-testclip: makes a noisy test clip of known clean content, and
// measures the PSNR of a clip against a reference clip.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "engine/foundation/WriteDestination.h"
#include "host/CommandLineNumbers.h"
#include "host/FrameFileListing.h"
#include "host/FrameNameSet.h"
#include "host/RgbFrameFiles.h"
#include "host/TestClip.h"
#include "host/ToolOutput.h"
#include "host/ToolStart.h"
#include "host/tools/TestClipCommandLine.h"

namespace lumora {
namespace {

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "lumora-testclip: %s\n", message.c_str());
    std::exit(1);
}

// The largest number any option takes.
constexpr int32_t kHighestNumber = 100000;

int32_t toIntIn(const std::string& text, int32_t lowest, int32_t highest, const std::string& what) {
    std::string error;
    const std::optional<int64_t> value = wholeNumberIn(text, lowest, highest, what, error);
    if (!value) fail(error);
    return int32_t(*value);
}

// Samples of 8 or 16 bits; no width between is written.
int32_t depthIn(const std::string& text) {
    const int32_t depth = toIntIn(text, 8, 16, "--depth");
    if (depth != 8 && depth != 16) fail("--depth is 8 or 16: " + text);
    return depth;
}

struct Options {
    std::string clean, noisy, reference, test;
    int32_t width = 640, height = 360, frames = 24, depth = 8;
    uint32_t seed = 1;
};

Options parse(int argc, char** argv) {
    const CommandOptionTable& table = testClipOptionTable();
    if (argc < 2) fail(testClipUsage());
    if (table.command(argv[1]) == nullptr) fail("unknown command\n" + testClipUsage());
    Options options;
    for (int i = 2; i < argc; ++i) {
        const std::string name = argv[i];
        // Refused before its value is read: the option has no part here.
        const std::string refusal = table.refusal(argv[1], name);
        if (!refusal.empty() && table.option(name) == nullptr)
            fail(refusal + "\n" + testClipUsage());
        if (!refusal.empty()) fail(refusal);
        if (i + 1 >= argc) fail(name + " wants a value");
        const std::string value = argv[++i];
        const std::string valueRefusal = table.valueRefusal(name, value);
        if (!valueRefusal.empty()) fail(valueRefusal);
        if (name == "--clean")
            options.clean = value;
        else if (name == "--noisy")
            options.noisy = value;
        else if (name == "--reference")
            options.reference = value;
        else if (name == "--test")
            options.test = value;
        else if (name == "--width")
            options.width = toIntIn(value, 1, kHighestNumber, name);
        else if (name == "--height")
            options.height = toIntIn(value, 1, kHighestNumber, name);
        else if (name == "--frames")
            options.frames = toIntIn(value, 0, kHighestNumber, name);
        else if (name == "--depth")
            options.depth = depthIn(value);
        else if (name == "--seed")
            options.seed = uint32_t(toIntIn(value, 0, kHighestNumber, name));
    }
    return options;
}

// A pattern of the option, whose names have a whole form and fit for the
// frame numbers up to `last`: before anything is read or written.
void checkPattern(const char* option, const std::string& pattern, int32_t last) {
    if (!isFramePattern(pattern)) fail("a frame pattern needs one %d conversion: " + pattern);
    const std::string fault = framePatternFault(pattern, 0, last);
    if (!fault.empty()) fail(pattern + ": " + fault);
    const std::string nameFault = FrameNameSet::frames(pattern, 0).fault();
    if (!nameFault.empty()) fail(std::string(option) + " " + pattern + ": " + nameFault);
}

void writeFrameOrFail(const std::string& path, const RgbFrame& frame) {
    errno = 0;
    if (!writePnmFile(path, frame)) {
        fail("cannot write " + path + ": " + writeFailureReason(path, errno));
    }
}

// The frames named by links that lead nowhere as the run begins: the
// writer replaces them, so that no noisy frame writes through its link to
// the clean frame written before it.
void holdOutputLinks(const Options& options) {
    std::vector<std::string> names;
    for (const std::string* pattern : {&options.clean, &options.noisy}) {
        for (int32_t number : existingFrameNumbers(*pattern, 0)) {
            if (number < options.frames) names.push_back(numberedPath(*pattern, number));
        }
    }
    holdLinksLeadingNowhere(names);
}

int generate(const Options& options) {
    checkPattern("--clean", options.clean, options.frames - 1);
    checkPattern("--noisy", options.noisy, options.frames - 1);
    // The noisy frames are written after the clean ones: a shared file
    // would lose the clean frame.
    if (const auto shared = firstSharedFrame(options.clean, options.noisy, options.frames)) {
        fail("the noisy frame " + shared->second + " is the clean frame " + shared->first +
             ": refused, one output would overwrite the other");
    }
    // A name the writer would refuse (another user's link) ends the tool
    // before any frame is written.
    std::vector<NamedOutput> written;
    for (int32_t n = 0; n < options.frames; ++n) {
        for (const std::string* pattern : {&options.clean, &options.noisy}) {
            written.push_back({pattern == &options.clean ? "the clean frame" : "the noisy frame",
                               numberedPath(*pattern, n)});
        }
    }
    // A frame may have a standard output that is a pipe or a device to
    // itself; the tool prints nothing there. Judged before any name is
    // looked at now.
    const std::string atDescriptor = descriptorRefusal(written, false);
    if (!atDescriptor.empty()) fail(atDescriptor);
    for (const NamedOutput& frame : written) {
        const std::string reason = writeRefusalReason(frame.name);
        if (!reason.empty()) fail("cannot write " + frame.name + ": " + reason);
    }
    holdOutputLinks(options);
    const int32_t maxval = options.depth == 16 ? 65535 : 255;
    for (int32_t n = 0; n < options.frames; ++n) {
        RgbFrame frame;
        renderCleanFrame(options.width, options.height, n, maxval, frame);
        writeFrameOrFail(numberedPath(options.clean, n), frame);
        addSignalDependentNoise(frame, options.seed, n);
        writeFrameOrFail(numberedPath(options.noisy, n), frame);
    }
    return 0;
}

std::string sizeText(const RgbFrame& frame) {
    return std::to_string(frame.width) + "x" + std::to_string(frame.height);
}

std::string depthText(const RgbFrame& frame) {
    return std::string(frame.maxval > 255 ? "16-bit" : "8-bit") + " samples (maximum " +
           std::to_string(frame.maxval) + ")";
}

// Why the frame at `path` cannot be measured on the scale of the clip's
// first reference frame (at firstPath): its size or depth differs. Empty
// when it can.
std::string comparisonFault(const std::string& path, const RgbFrame& frame,
                            const std::string& firstPath, const RgbFrame& first) {
    if (frame.width != first.width || frame.height != first.height)
        return path + " is " + sizeText(frame) + " where " + firstPath + " is " + sizeText(first);
    if (frame.maxval != first.maxval) {
        return path + " has " + depthText(frame) + " where " + firstPath + " has " +
               depthText(first) + ": frames of different depths are not compared";
    }
    return {};
}

RgbFrame readFrameOrFail(const std::string& path) {
    RgbFrame frame;
    std::string error;
    if (!readPnmFile(path, frame, error)) fail(error);
    return frame;
}

// Every frame of both clips is held to the first reference frame: a PSNR
// of frames of different sizes or sample scales says nothing.
int psnr(const Options& options) {
    // The test frames read are those of the reference frames' numbers.
    const int32_t last =
        isFramePattern(options.reference) ? lastFrameNumber(options.reference, 0) : 0;
    checkPattern("--reference", options.reference, last);
    checkPattern("--test", options.test, last);
    // A gap in the reference frames is refused: it would leave the rest out.
    std::string error;
    const int32_t frames = numberedFrameCount(options.reference, 0, error);
    if (frames < 0) fail(error);
    PsnrAccumulator accumulator;
    const std::string firstPath = numberedPath(options.reference, 0);
    RgbFrame first;  // its size and scale only
    for (int32_t n = 0; n < frames; ++n) {
        const std::string referencePath = numberedPath(options.reference, n);
        const std::string testPath = numberedPath(options.test, n);
        const RgbFrame reference = readFrameOrFail(referencePath);
        const RgbFrame test = readFrameOrFail(testPath);
        if (n == 0) {
            first.width = reference.width;
            first.height = reference.height;
            first.maxval = reference.maxval;
        }
        for (const std::string& fault :
             {comparisonFault(referencePath, reference, firstPath, first),
              comparisonFault(testPath, test, firstPath, first)}) {
            if (!fault.empty()) fail(fault);
        }
        accumulator.add(reference, test);
    }
    std::printf("%s\n", fixedNumberText(accumulator.psnr(), 2).c_str());
    return 0;
}

}  // namespace
}  // namespace lumora

int main(int argc, char** argv) {
    using namespace lumora;
    startTool("lumora-testclip");
    const Options options = parse(argc, argv);
    const std::string command = argv[1];
    try {
        if (command == "generate") return generate(options);
        return psnr(options);
    } catch (const std::bad_alloc&) {
        fail("out of memory while " +
             std::string(command == "generate" ? "making the frames" : "comparing the frames"));
    }
}
