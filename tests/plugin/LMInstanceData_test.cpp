// The instance data's render path in process: the frame rings, what a read
// failure and a busy filter lock do, and how "PrivateData" that cannot be
// filtered with is met.

#include "plugin/LMInstanceData.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/FilterEngine.h"
#include "engine/FilterSettings.h"
#include "engine/NoiseProfile.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/foundation/GrowingMemoryStackTesting.h"
#include "engine/image/Image.h"
#include "engine/temporal/MotionCompensatorTesting.h"
#include "host/EffectHost.h"
#include "host/HostEffectContext.h"
#include "host/HostFrame.h"
#include "host/HostFrameConversion.h"
#include "host/PrivateDataBlock.h"
#include "host/ProfileMaking.h"
#include "host/TestClip.h"
#include "platform/ErrorConsole.h"
#include "platform/FatalMessageBox.h"
#include "plugin/FilterLock.h"

namespace lumora {
namespace {

using Clock = std::chrono::steady_clock;

std::shared_ptr<HostFrameBuffer> noisyFrame(int32_t width, int32_t height, int32_t n) {
    RgbFrame frame;
    renderCleanFrame(width, height, n, 255, frame);
    addSignalDependentNoise(frame, 3, n);
    return std::make_shared<HostFrameBuffer>(hostFrameFromRgb(frame, kAVXComponentType_UCHAR));
}

// A clip whose frames can be taken away, as a host whose media went missing.
class PatchyClip final : public FrameSource {
public:
    std::vector<std::shared_ptr<HostFrameBuffer>> frames;
    std::vector<bool> missing;

    int32_t frameCount() override { return int32_t(frames.size()); }
    std::shared_ptr<HostFrameBuffer> frame(int32_t number) override {
        if (number < 0 || number >= frameCount() || missing[size_t(number)]) return nullptr;
        return frames[size_t(number)];
    }
};

bool sameColours(const HostFrameBuffer& a, const HostFrameBuffer& b) {
    if (a.width != b.width || a.height != b.height) return false;
    for (int32_t y = 0; y < a.height; ++y) {
        for (int32_t x = 0; x < a.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                if (a.sample(x, y, c) != b.sample(x, y, c)) return false;
            }
        }
    }
    return true;
}

bool isBlank(const Image& image) {
    if (image.allocated == 0 || image.contentHash != Image::kUnknownHash) return false;
    const auto* bytes = static_cast<const uint8_t*>(image.planes[0]);
    for (int64_t i = 0; i < image.width * image.height * image.bytesPerSample; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

// The error log's lines written while it lives.
class ErrorLogCapture {
public:
    ErrorLogCapture() : file_(std::tmpfile()) {
        previous_ = setErrorConsoleDescriptor(fileno(file_));
    }
    ~ErrorLogCapture() {
        setErrorConsoleDescriptor(previous_);
        std::fclose(file_);
    }
    std::string text() const {
        std::string text;
        std::rewind(file_);
        char buffer[4096];
        while (const size_t got = std::fread(buffer, 1, sizeof buffer, file_)) {
            text.append(buffer, got);
        }
        return text;
    }

private:
    std::FILE* file_;
    int previous_;
};

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

class LMInstanceDataTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        NoiseProfile profile;
        ASSERT_TRUE(makeProfileFromFrame(*noisyFrame(256, 256, 0), profile).built);
        profiledBlock_ = new std::vector<uint8_t>(kPrivateDataBytes);
        fillDefaultBlock(*profiledBlock_);
        ASSERT_TRUE(
            applyToPrivateData(*profiledBlock_, profile, privateDataSettings(*profiledBlock_)));
    }
    static void TearDownTestSuite() {
        delete profiledBlock_;
        profiledBlock_ = nullptr;
    }
    static void fillDefaultBlock(std::vector<uint8_t>& block) {
        StartedEffectHost fresh;
        fresh.host.parameters().getValue("PrivateData", block.data(), block.size());
    }

    struct StartedEffectHost {
        StartedEffectHost() {
            EXPECT_EQ(host.startup(), ACF_OK);
            EXPECT_EQ(host.registerAll(), ACF_OK);
        }
        PluginLibrary library{defaultPluginPath()};
        EffectHost host{library};
    };

    void SetUp() override {
        *context_.put() = new HostEffectContext(&parameters(), &clip_, checks_);
        *frameContext_.put() = new HostFrameContext;
        *renderContext_.put() = new HostRenderContext;
    }

    HostParameterSet& parameters() { return started_.host.parameters(); }

    void useClip(int32_t count, int32_t width, int32_t height) {
        clip_.frames.clear();
        for (int32_t n = 0; n < count; ++n) clip_.frames.push_back(noisyFrame(width, height, n));
        clip_.missing.assign(size_t(count), false);
    }

    std::unique_ptr<LMInstanceData> instance(const std::vector<uint8_t>& block, int32_t radius) {
        parameters().setValue("PrivateData", block.data(), block.size());
        parameters().set<int32_t>("Temporal Radius", radius);
        return std::make_unique<LMInstanceData>(context_.get());
    }

    // Renders frame n into a fresh output frame; the output is null when
    // the render wrote nothing into it.
    ACFRESULT render(LMInstanceData& data, int32_t n, std::shared_ptr<HostFrameBuffer>& output) {
        frameContext_->current = n;
        output = std::make_shared<HostFrameBuffer>(*clip_.frames[size_t(n)]);
        std::fill(output->bytes.begin(), output->bytes.end(), 5);
        const int64_t before = checks_->outputLineRequests.load();
        AcfPtr<IAVXFrame> frame;
        *frame.put() = new HostFrame(output, checks_, true);
        const ACFRESULT result =
            data.render(context_.get(), frameContext_.get(), renderContext_.get(), frame.get(),
                        kAVXFieldType_Frame);
        if (checks_->outputLineRequests.load() == before) output.reset();
        return result;
    }

    std::vector<int32_t> takeRequests() { return context_->input().takeRequests(); }

    static std::vector<uint8_t>* profiledBlock_;
    StartedEffectHost started_;
    PatchyClip clip_;
    std::shared_ptr<HostFrameChecks> checks_ = std::make_shared<HostFrameChecks>();
    AcfPtr<HostEffectContext> context_;
    AcfPtr<HostFrameContext> frameContext_;
    AcfPtr<HostRenderContext> renderContext_;
};

std::vector<uint8_t>* LMInstanceDataTest::profiledBlock_ = nullptr;

// Entries for frames at or past the clip's end are blanked, so that the
// engine never takes a copy of the last frame for a neighbour; entries
// before the clip's start hold copies of frame 0.
TEST_F(LMInstanceDataTest, BlanksRingEntriesPastTheClipEnd) {
    useClip(5, 64, 48);
    auto data = instance(*profiledBlock_, 2);
    struct Step {
        int32_t frame;
        std::vector<bool> blank;  // per ring entry, offsets -2..+2
    };
    const Step steps[] = {
        {4, {false, false, false, true, true}},   // frames 5 and 6 lie past the end
        {3, {false, false, false, false, true}},  // one step back: frame 5 only
        {4, {false, false, false, true, true}},   // one step on
        {2, {false, false, false, false, false}},
        {0, {false, false, false, false, false}},  // -2 and -1 are copies of frame 0
    };
    for (const Step& step : steps) {
        std::shared_ptr<HostFrameBuffer> output;
        ASSERT_EQ(render(*data, step.frame, output), ACF_OK) << "frame " << step.frame;
        ASSERT_NE(output, nullptr);
        for (int k = 0; k < 5; ++k) {
            EXPECT_EQ(isBlank(data->ringEntry(0, k)), step.blank[size_t(k)])
                << "frame " << step.frame << " entry " << k;
        }
    }
    const Image& first = data->ringEntry(0, 0);
    const Image& current = data->ringEntry(0, 2);
    EXPECT_EQ(std::memcmp(first.planes[0], current.planes[0],
                          size_t(first.width * first.height * first.bytesPerSample)),
              0)
        << "offset -2 from frame 0 holds frame 0";
}

// A frame that cannot be read while the ring is refilled leaves no output,
// answers the read's failure and leaves an invalid ring: the next render reads the whole
// neighbourhood again even when it is one step after the last frame written.
TEST_F(LMInstanceDataTest, ReadFailureDuringRefillInvalidatesTheRing) {
    useClip(8, 64, 48);
    auto data = instance(*profiledBlock_, 1);
    std::shared_ptr<HostFrameBuffer> output;
    ASSERT_EQ(render(*data, 1, output), ACF_OK);
    EXPECT_EQ(takeRequests(), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(data->lastFrameIndex(0), 1);

    clip_.missing[3] = true;
    EXPECT_EQ(render(*data, 2, output), ACF_E_INVALIDARG) << "the host's answer to the read";
    EXPECT_EQ(output, nullptr) << "output written after a failed read";
    EXPECT_EQ(takeRequests(), (std::vector<int32_t>{3}));
    EXPECT_EQ(data->lastFrameIndex(0), LMInstanceData::kInvalidRing);
    for (int k = 0; k < LMInstanceData::kRingSize; ++k) {
        EXPECT_EQ(data->ringEntry(0, k).allocated, 0) << "entry " << k << " kept";
    }

    clip_.missing[3] = false;
    ASSERT_EQ(render(*data, 2, output), ACF_OK);
    EXPECT_NE(output, nullptr);
    EXPECT_EQ(takeRequests(), (std::vector<int32_t>{1, 2, 3})) << "the window is read again";
    EXPECT_EQ(data->lastFrameIndex(0), 2);
}

// A render that cannot take the filter lock within its time-out filters
// without it, and leaves the lock to its holder.
TEST_F(LMInstanceDataTest, FiltersWithoutTheLockAfterItsTimeOut) {
    useClip(3, 96, 64);
    std::shared_ptr<HostFrameBuffer> reference;
    ASSERT_EQ(render(*instance(*profiledBlock_, 1), 1, reference), ACF_OK);
    ASSERT_FALSE(sameColours(*reference, *clip_.frames[1])) << "the frame is filtered";

    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        FilterLockGuard guard;
        held = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    while (!held) std::this_thread::yield();
    auto data = instance(*profiledBlock_, 1);
    std::shared_ptr<HostFrameBuffer> output;
    const auto start = Clock::now();
    const ACFRESULT result = render(*data, 1, output);
    const double waited = std::chrono::duration<double>(Clock::now() - start).count();
    const FilterLockState stillHeld = FilterLockGuard(0).state();
    release = true;
    holder.join();

    EXPECT_EQ(result, ACF_OK);
    EXPECT_GE(waited, 4.95) << "the time-out is five seconds";
    ASSERT_NE(output, nullptr);
    EXPECT_TRUE(sameColours(*output, *reference)) << "filtered as without a waiting time";
    EXPECT_EQ(stillHeld, FilterLockState::timedOut) << "the lock was taken from its holder";
}

// A frame whose neighbours differ from it in size is written unfiltered,
// and the host is told so.
TEST_F(LMInstanceDataTest, TellsTheHostWhenNeighboursOfAnotherSizeKeepAFrameUnfiltered) {
    useClip(5, 64, 48);
    clip_.frames[2] = noisyFrame(80, 48, 2);
    auto data = instance(*profiledBlock_, 1);
    const ACFRESULT expected[] = {ACF_OK, ACF_S_FALSE, ACF_S_FALSE, ACF_S_FALSE, ACF_OK};
    for (int32_t n = 0; n < 5; ++n) {
        std::shared_ptr<HostFrameBuffer> output;
        EXPECT_EQ(render(*data, n, output), expected[n]) << "frame " << n;
        ASSERT_NE(output, nullptr);
        EXPECT_EQ(sameColours(*output, *clip_.frames[size_t(n)]), expected[n] == ACF_S_FALSE)
            << "frame " << n;
    }
}

// Frames below the engine's minimum size leave it as they came; the host
// is told so, while frames at the minimum are filtered.
TEST_F(LMInstanceDataTest, TellsTheHostWhenAFrameIsTooSmallToFilter) {
    struct Case {
        int32_t width;
        int32_t height;
        bool interlaced;
        ACFRESULT expected;
    };
    const Case cases[] = {
        {39, 64, false, ACF_S_FALSE}, {64, 39, false, ACF_S_FALSE}, {2000, 2, false, ACF_S_FALSE},
        {64, 79, true, ACF_S_FALSE},  {40, 40, false, ACF_OK},      {64, 80, true, ACF_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) +
                     (c.interlaced ? " interlaced" : ""));
        useClip(3, c.width, c.height);
        parameters().set<int32_t>("Video Scan Type", c.interlaced ? 1 : 0);
        auto data = instance(*profiledBlock_, 1);
        std::shared_ptr<HostFrameBuffer> output;
        EXPECT_EQ(render(*data, 1, output), c.expected);
        ASSERT_NE(output, nullptr);
        EXPECT_EQ(sameColours(*output, *clip_.frames[1]), c.expected == ACF_S_FALSE);
    }
}

// A frame whose motion compensation fails is written as it came, and the
// host is told so; the next frame is filtered again.
TEST_F(LMInstanceDataTest, TellsTheHostWhenFailedMotionCompensationKeepsAFrameUnfiltered) {
    useClip(4, 96, 64);
    auto data = instance(*profiledBlock_, 1);
    std::shared_ptr<HostFrameBuffer> output;
    ErrorLogCapture log;
    setPyramidBuildProbeForTesting([](const Image&) { throw std::runtime_error("no pyramid"); });
    const ACFRESULT failed = render(*data, 1, output);
    setPyramidBuildProbeForTesting(nullptr);
    EXPECT_EQ(failed, ACF_S_FALSE);
    ASSERT_NE(output, nullptr);
    EXPECT_TRUE(sameColours(*output, *clip_.frames[1]));
    EXPECT_NE(log.text().find("no pyramid"), std::string::npos) << log.text();

    EXPECT_EQ(render(*data, 2, output), ACF_OK);
    ASSERT_NE(output, nullptr);
    EXPECT_FALSE(sameColours(*output, *clip_.frames[2]));
}

// A copy of the profiled block whose profile is changed by `change`.
template <class Change>
std::vector<uint8_t> blockWithProfile(const std::vector<uint8_t>& profiled, Change change) {
    std::vector<uint8_t> block = profiled;
    NoiseProfile profile;
    EXPECT_EQ(profile.loadFromBuffer(block.data() + 92, 10000, nullptr), 0);
    change(profile);
    EXPECT_TRUE(applyToPrivateData(block, profile, privateDataSettings(block)));
    return block;
}

std::vector<std::string>* shownBoxes = nullptr;

void keepBoxText(const char* caption, const char* text) {
    if (shownBoxes != nullptr) shownBoxes->push_back(std::string(caption) + ": " + text);
}

// Every way a frame can leave the render other than filtered whole: a frame
// passed through, whatever the cause, is written exactly as it came and
// answered ACF_S_FALSE, never written partly filtered (a pass that failed
// after other threads had filtered their tiles, or one field of two); a
// frame with nothing to hand on is not written and answers a failure.
TEST_F(LMInstanceDataTest, EveryFrameNotFilteredWholeIsAnsweredSo) {
    enum class Cause {
        none,
        allocationFailure,  // the first memory-stack block the frame needs
        stackOverflow,      // the calling thread's stack holds 64 frames already
        nestedRender,       // the frame is rendered inside another render
        abortWhileReading,
        abortWhileFiltering,
        abortOnceFiltered,  // the host asks to stop after the engine has finished
        missingNeighbour,
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> block;
        int32_t radius;
        bool interlaced;
        Cause cause;
        ACFRESULT expected;  // ACF_S_FALSE: written as it came; a failure: not written
    };
    const std::vector<uint8_t>& profiled = *profiledBlock_;
    const std::vector<uint8_t> peakless = blockWithProfile(profiled, [](NoiseProfile& p) {
        p.analysis.planeStats[0][PlaneStatistics::bandPeakWord(0)] = 0.0f;
    });
    const std::vector<uint8_t> noComparison = blockWithProfile(profiled, [](NoiseProfile& p) {
        p.analysis.planeStats[4][PlaneStatistics::bandPeakWord(3)] = 0.0f;
    });
    const Case cases[] = {
        {"filtered", profiled, 1, false, Cause::none, ACF_OK},
        {"band peak 0 in the profile", peakless, 0, false, Cause::none, ACF_S_FALSE},
        {"band peak the temporal comparison divides by 0", noComparison, 1, false, Cause::none,
         ACF_S_FALSE},
        {"allocation failure of a pass's thread", profiled, 0, false, Cause::allocationFailure,
         ACF_S_FALSE},
        {"allocation failure of the calling thread before the passes", profiled, 1, false,
         Cause::allocationFailure, ACF_S_FALSE},
        {"allocation failure in the first field", profiled, 0, true, Cause::allocationFailure,
         ACF_S_FALSE},
        {"memory-stack overflow", profiled, 0, false, Cause::stackOverflow, ACF_S_FALSE},
        {"memory-stack overflow with fields", profiled, 1, true, Cause::stackOverflow, ACF_S_FALSE},
        {"nested render (the outer one filters)", profiled, 1, false, Cause::nestedRender, ACF_OK},
        {"abort while the window is read", profiled, 1, false, Cause::abortWhileReading,
         ACF_E_FAIL},
        {"abort while the frame is filtered", profiled, 1, false, Cause::abortWhileFiltering,
         ACF_E_FAIL},
        {"abort once the frame is filtered", profiled, 1, false, Cause::abortOnceFiltered,
         ACF_E_FAIL},
        {"a neighbour that cannot be read", profiled, 1, false, Cause::missingNeighbour,
         ACF_E_INVALIDARG},
    };
    ErrorLogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Several tiles, so that the other threads filter some while one fails.
        useClip(3, 288, c.interlaced ? 384 : 192);
        parameters().set<int32_t>("Video Scan Type", c.interlaced ? 1 : 0);
        auto data = instance(c.block, c.radius);
        // A render of frame 0 first makes the engine's stacks and threads;
        // without it frame 1 reads its whole window, and the engine's first
        // memory-stack block is one the frame needs.
        std::shared_ptr<HostFrameBuffer> output;
        if (c.cause != Cause::allocationFailure && c.cause != Cause::abortWhileReading) {
            ASSERT_FALSE(acfFailed(render(*data, 0, output)));
        }
        std::vector<std::string> boxes;
        shownBoxes = &boxes;
        const FatalMessageBoxHandler previous = setFatalMessageBoxHandler(&keepBoxText);
        // The calling thread's memory stack, made by the first render.
        GrowingMemoryStack* callingStack = data->engine().threadStacks;
        std::unique_ptr<LMInstanceData> nested;
        bool nestedRan = false;
        std::shared_ptr<HostFrameBuffer> nestedOutput;
        ACFRESULT nestedResult = ACF_E_UNEXPECTED;
        const auto insideTheLock = [] {
            return FilterLockGuard(0).state() == FilterLockState::nested;
        };
        switch (c.cause) {
            case Cause::allocationFailure:
                setMemoryStackAllocationFailuresForTesting(1);
                break;
            case Cause::stackOverflow:
                ASSERT_NE(callingStack, nullptr);
                while (callingStack->frameDepth() < GrowingMemoryStack::kSlotCount) {
                    callingStack->pushFrame(1, {});
                }
                break;
            case Cause::nestedRender:
                nested = instance(c.block, c.radius);
                context_->abortQuery = [&] {
                    if (!nestedRan && insideTheLock()) {
                        nestedRan = true;
                        nestedResult = render(*nested, 1, nestedOutput);
                    }
                    return false;
                };
                break;
            case Cause::abortWhileReading:
                context_->abortQuery = [] { return true; };
                break;
            case Cause::abortWhileFiltering:
                context_->abortQuery = insideTheLock;
                break;
            case Cause::abortOnceFiltered:
                // Asked on the rendering thread only: the engine's threads
                // ask too, and the lock is not theirs.
                context_->abortQuery = [&, renderer = std::this_thread::get_id(),
                                        filtering = false]() mutable {
                    if (std::this_thread::get_id() != renderer) return false;
                    if (insideTheLock()) filtering = true;
                    return filtering && !insideTheLock();
                };
                break;
            case Cause::missingNeighbour:
                clip_.missing[2] = true;
                break;
            case Cause::none:
                break;
        }
        const ACFRESULT result = render(*data, 1, output);
        context_->abortQuery = nullptr;
        setMemoryStackAllocationFailuresForTesting(0);
        while (callingStack != nullptr && callingStack->frameDepth() > 0) callingStack->pop();
        setFatalMessageBoxHandler(previous);
        shownBoxes = nullptr;

        EXPECT_EQ(result, c.expected);
        if (acfFailed(c.expected)) {
            EXPECT_EQ(output, nullptr) << "written";
        } else {
            ASSERT_NE(output, nullptr) << "not written";
            EXPECT_EQ(sameColours(*output, *clip_.frames[1]), c.expected == ACF_S_FALSE);
        }
        if (c.cause == Cause::stackOverflow) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_NE(boxes[0].find("Memory stack overflow!"), std::string::npos) << boxes[0];
        }
        if (c.cause == Cause::nestedRender) {
            EXPECT_EQ(nestedResult, ACF_S_FALSE);
            ASSERT_NE(nestedOutput, nullptr);
            EXPECT_TRUE(sameColours(*nestedOutput, *clip_.frames[1]));
        }
    }
    parameters().set<int32_t>("Video Scan Type", 0);
}

// "PrivateData" whose settings or profile cannot be filtered with: every
// frame passes through, the render says so, and the log says why, once.
TEST_F(LMInstanceDataTest, DamagedPrivateDataPassesFramesThroughAndSaysWhy) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    using Damage = void (*)(std::vector<uint8_t>&);
    struct Case {
        const char* name;
        Damage damage;
        const char* reason;
    };
    static const auto withSettings = [](std::vector<uint8_t>& block, auto change) {
        FilterSettings settings = privateDataSettings(block);
        change(settings);
        std::memcpy(block.data() + 4, &settings, sizeof settings);
    };
    static const auto withProfile = [](std::vector<uint8_t>& block, auto change) {
        NoiseProfile profile;
        ASSERT_EQ(profile.loadFromBuffer(block.data() + 92, 10000, nullptr), 0);
        change(profile);
        ASSERT_TRUE(applyToPrivateData(block, profile, privateDataSettings(block)));
    };
    const Case cases[] = {
        {"NaN reduction amount",
         [](std::vector<uint8_t>& b) {
             withSettings(b, [](FilterSettings& s) { s.reductionAmounts[1] = nan; });
         },
         "reductionAmounts[1] is nan"},
        {"infinite channel noise level",
         [](std::vector<uint8_t>& b) {
             withSettings(b, [](FilterSettings& s) { s.channelNoiseLevels[2] = inf; });
         },
         "channelNoiseLevels[2] is inf"},
        {"noise level above 2.5",
         [](std::vector<uint8_t>& b) {
             withSettings(b, [](FilterSettings& s) { s.noiseLevels[0] = 2.6f; });
         },
         "noiseLevels[0] is 2.6"},
        {"negative sharpening",
         [](std::vector<uint8_t>& b) {
             withSettings(b, [](FilterSettings& s) { s.sharpeningAmounts[0] = -0.5f; });
         },
         "sharpeningAmounts[0] is -0.5"},
        {"option byte 2",
         [](std::vector<uint8_t>& b) {
             withSettings(b, [](FilterSettings& s) { s.veryLowFrequency = 2; });
         },
         "veryLowFrequency is 2"},
        {"random settings bytes",
         [](std::vector<uint8_t>& b) {
             uint32_t state = 99;
             for (size_t i = 4; i < 92; ++i)
                 b[i] = uint8_t((state = state * 1103515245u + 12345u) >> 24);
         },
         "filter setting"},
        {"random profile bytes",
         [](std::vector<uint8_t>& b) {
             uint32_t state = 7;
             for (size_t i = 92; i < 10092; ++i)
                 b[i] = uint8_t((state = state * 1103515245u + 12345u) >> 24);
         },
         "no noise profile"},
        {"infinite noise level",
         [](std::vector<uint8_t>& b) {
             withProfile(b, [](NoiseProfile& p) { p.levelTables.tables[1][4].level = inf; });
         },
         "levelTables.tables[1][4].level is inf"},
        {"NaN statistic",
         [](std::vector<uint8_t>& b) {
             withProfile(b, [](NoiseProfile& p) { p.analysis.planeStats[3][5] = nan; });
         },
         "planeStats[3] word 5 is nan"},
    };
    useClip(3, 64, 48);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> block = *profiledBlock_;
        c.damage(block);
        ErrorLogCapture log;
        auto data = instance(block, 1);
        EXPECT_FALSE(data->hasProfile());
        EXPECT_NE(data->privateDataFault().find(c.reason), std::string::npos)
            << data->privateDataFault();
        for (int32_t n = 0; n < 3; ++n) {
            std::shared_ptr<HostFrameBuffer> output;
            EXPECT_EQ(render(*data, n, output), ACF_S_FALSE);
            ASSERT_NE(output, nullptr);
            EXPECT_TRUE(sameColours(*output, *clip_.frames[size_t(n)]));
        }
        const std::string text = log.text();
        EXPECT_EQ(occurrences(text, "Error: PrivateData: "), 1u) << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    }
}

// A block without a profile is no fault, but its frames pass through
// unfiltered and the host is told so.
TEST_F(LMInstanceDataTest, UsableOrEmptyPrivateDataIsNoFault) {
    std::vector<uint8_t> empty(kPrivateDataBytes);
    fillDefaultBlock(empty);
    const std::vector<uint8_t> zeros(kPrivateDataBytes, 0);
    useClip(3, 64, 48);
    const std::vector<uint8_t>* const blocks[] = {profiledBlock_, &empty, &zeros};
    for (const std::vector<uint8_t>* block : blocks) {
        ErrorLogCapture log;
        auto data = instance(*block, 1);
        const bool profiled = block == profiledBlock_;
        EXPECT_EQ(data->privateDataFault(), "");
        EXPECT_EQ(data->hasProfile(), profiled);
        std::shared_ptr<HostFrameBuffer> output;
        EXPECT_EQ(render(*data, 1, output), profiled ? ACF_OK : ACF_S_FALSE);
        ASSERT_NE(output, nullptr);
        EXPECT_EQ(sameColours(*output, *clip_.frames[1]), !profiled);
        EXPECT_EQ(log.text().find("PrivateData"), std::string::npos) << log.text();
    }
}

}  // namespace
}  // namespace lumora
