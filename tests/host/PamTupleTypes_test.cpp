// PAM frames of every tuple type through the real tools: at every name a
// command reads frames from, first in the clip and later in it, a tuple
// type the readers do not take is refused naming the file and the type,
// writing no more than a run with an unreadable frame there writes; the
// kinds they take (RGB, RGB_ALPHA, none) give what the same frames as PPM
// give.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "HostToolRun.h"
#include "ReadInputs.h"
#include "host/RgbFrameFiles.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

struct TupleKind {
    const char* name;
    std::vector<std::string> lines;  // one TUPLTYPE line each
    int depth;
    const char* refusedAs;  // the tuple type as the refusal names it; null: taken
};

const TupleKind kKinds[] = {
    {"RGB", {"RGB"}, 3, nullptr},
    {"RGB_ALPHA", {"RGB_ALPHA"}, 4, nullptr},
    {"none", {}, 3, nullptr},
    {"CMYK", {"CMYK"}, 4, "CMYK"},
    {"GRAYSCALE of depth 3", {"GRAYSCALE"}, 3, "GRAYSCALE"},
    {"lowercase", {"rgb"}, 3, "rgb"},
    {"RGB_ALPHA with junk", {"RGB_ALPHA junk"}, 4, "RGB_ALPHA junk"},
    {"two lines", {"RGB", "_ALPHA"}, 4, "RGB _ALPHA"},
};

// The frame as a PAM of the kind: its samples, and an alpha sample after
// each pixel's at depth 4.
std::string pamOf(const RgbFrame& frame, const TupleKind& kind) {
    std::string bytes = "P7\nWIDTH " + std::to_string(frame.width) + "\nHEIGHT " +
                        std::to_string(frame.height) + "\nDEPTH " + std::to_string(kind.depth) +
                        "\nMAXVAL 255\n";
    for (const std::string& line : kind.lines) bytes += "TUPLTYPE " + line + "\n";
    bytes += "ENDHDR\n";
    for (size_t pixel = 0; pixel < frame.samples.size() / 3; ++pixel) {
        for (size_t c = 0; c < 3; ++c) bytes += char(frame.samples[pixel * 3 + c]);
        if (kind.depth == 4) bytes += char(pixel * 37);
    }
    return bytes;
}

// Every file a run wrote, by its name within the run's output folder.
std::map<std::string, std::string> written(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder / "out"))
        files[fs::relative(entry.path(), folder).string()] = fileText(entry.path());
    return files;
}

std::string names(const std::map<std::string, std::string>& files) {
    std::string list = "{";
    for (const auto& file : files)
        list += " " + file.first + " (" + std::to_string(file.second.size()) + " bytes)";
    return list + " }";
}

// What a run printed, the run's own folder put as FOLDER and the render's
// speed left out.
std::string printed(const ToolRun& run, const fs::path& folder) {
    std::string text;
    size_t start = 0;
    while (start < run.out.size()) {
        size_t end = run.out.find('\n', start);
        if (end == std::string::npos) end = run.out.size();
        std::string line = run.out.substr(start, end - start);
        start = end + 1;
        for (size_t at; (at = line.find(folder.string())) != std::string::npos;)
            line.replace(at, folder.string().size(), "FOLDER");
        const size_t speed = line.find(" frames per second");
        if (speed != std::string::npos) line = line.substr(0, line.rfind(" at ", speed));
        text += line + "\n";
    }
    return text;
}

class PamTupleTypeTest : public ::testing::TestWithParam<ReadInput> {};

TEST_P(PamTupleTypeTest, IsRefusedUnlessTheReadersTakeIt) {
    const ReadInput& input = GetParam();
    const fs::path root = freshTestFolder("PamTupleType");
    const GoodInputs good(root / "good");
    RgbFrame frame;
    std::string error;
    ASSERT_TRUE(readPnmFile(numberedPath(good.clip(), input.frame), frame, error)) << error;
    // The kinds, then the same frame as PPM and an unreadable file there.
    std::vector<std::string> contents;
    for (const TupleKind& kind : kKinds) contents.push_back(pamOf(frame, kind));
    const size_t asPpm = contents.size();
    contents.push_back(fileText(numberedPath(good.clip(), input.frame)));
    const size_t unreadable = contents.size();
    contents.push_back("no frame");
    std::vector<InputRun> runs;
    std::vector<ToolInvocation> invocations;
    for (const std::string& content : contents) {
        runs.push_back(inputRun(
            input, good, root / ("row" + std::to_string(runs.size())),
            [&](const std::string& path) { std::ofstream(path, std::ios::binary) << content; }));
        runs.back().invocation.launcher = "timeout 60";
        invocations.push_back(runs.back().invocation);
    }
    const std::vector<ToolRun> results = runToolsAtOnce(invocations);
    // Both yardsticks ran: the frames as PPM read (a clip this small makes
    // no profile, which make-profile says after reading it), the unreadable
    // file refused.
    ASSERT_EQ(results[asPpm].err.find(runs[asPpm].named), std::string::npos) << results[asPpm].err;
    ASSERT_EQ(results[unreadable].exitCode, 1) << results[unreadable].err;
    for (size_t row = 0; row < std::size(kKinds); ++row) {
        const TupleKind& kind = kKinds[row];
        SCOPED_TRACE(input.name() + " x " + kind.name);
        const ToolRun& result = results[row];
        const fs::path& folder = runs[row].invocation.folder;
        const size_t like = kind.refusedAs == nullptr ? asPpm : unreadable;
        const fs::path& likeFolder = runs[like].invocation.folder;
        EXPECT_EQ(result.exitCode, results[like].exitCode) << result.err;
        EXPECT_TRUE(written(folder) == written(likeFolder))
            << "wrote " << names(written(folder)) << " where the yardstick wrote "
            << names(written(likeFolder));
        if (kind.refusedAs == nullptr) {
            EXPECT_EQ(printed(result, folder), printed(results[like], likeFolder));
        } else {
            EXPECT_TRUE(hasLine(result.err, input.tool + ": " + runs[row].named +
                                                ": unsupported PAM tuple type \"" + kind.refusedAs +
                                                "\": not RGB or RGB_ALPHA"))
                << result.err;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryFramesRole, PamTupleTypeTest, ::testing::ValuesIn(everyFrameInput()),
                         [](const ::testing::TestParamInfo<ReadInput>& info) {
                             std::string name = info.param.command + info.param.option + "_frame" +
                                                std::to_string(info.param.frame);
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace lumora
