#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "PluginTestSupport.h"
#include "engine/FilterSettings.h"
#include "host/RegistrationReport.h"
#include "platform/acf/AcfDefinitions.h"
#include "platform/acf/AvxEffect.h"

namespace lumora {
namespace {

// Names, order, types, ranges, defaults and texts as the host must see
// them, identifiers included: hosts store projects by them.
constexpr const char* kExpectedRegistration = R"(
plug-in 0c28ffb7-66e6-49b4-ab77-ae3768602593 version 3.6 file "Lumora.avx" manufacturer 2ac7645d-87be-4711-b130-d73d9acfd19f "Korvane" numbers 2.1
  attribute description (text) = "Lumora plugin that implements the Noise Reduction"
component 3b0b7e50-7626-4627-82d4-381c0e411e7e type effect version 3.6 class bf9a43cb-7406-4c43-a027-6981482f989a "Reduce Noise"
  attribute category (text) = "Lumora"
  port input "Input" 0
  port output "Output" 0
  declare 3 1 0
  declare 4 1 0
  attribute host flag 1 (boolean) = 1
  attribute host flag 2 (boolean) = 1
  attribute modal UI component (uid) = eddf4ef6-393b-42b5-a12f-7bdd41d4b2c9
  parameter 4338501f-00a5-42cb-93c7-e5f1656bddc7 "PrivateData" binary "PrivateData parameter" reserved 0 0 0 0
    attribute default (binary) = 10096 bytes
  parameter 517df7ed-1b62-4de4-b4a3-2940ed617d6c "Video Scan Type" int32 "list value" reserved 0 0 0 0
    attribute default (int32) = 0
    attribute minimum (int32) = 0
    attribute maximum (int32) = 1
    list 520accb4-6f30-49a0-8f73-2f5e40034777 "Video Scan Type" "Select video scan type" edits 517df7ed-1b62-4de4-b4a3-2940ed617d6c
      list item 9344bf73-2d7f-40e3-ac24-5c5c186814fa "Progressive" "Select this scan type for video clips with full frame (progressive) encoding" edits none
        attribute value (int32) = 0
      list item e1168118-e1a2-4d39-9d11-8b393e88b8f1 "Interlaced" "Select this scan type for video clips with separate field (interlaced) encoding" edits none
        attribute value (int32) = 1
  parameter 7dad447a-2b43-409d-a161-3ecb084a8186 "Temporal Radius" int32 "Radius determines the number of consequent frames used for temporal filtration: higher values -> more agressive temporal filtration, lower values -> less agressive temporal filtration" reserved 0 0 0 0
    attribute default (int32) = 1
    attribute minimum (int32) = 0
    attribute maximum (int32) = 5
    slider 4fc2913d-e020-4d4d-af4b-e960e6beeeea "Temporal Radius" "Radius determines the number of consequent frames used for temporal filtration: higher values -> more agressive temporal filtration, lower values -> less agressive temporal filtration" edits 7dad447a-2b43-409d-a161-3ecb084a8186
  parameter 0e39eb3c-c503-4558-a1da-92283b320f61 "Temporal Threshold" double "Threshold determines how sensitive this filter is to changes in consequent frames: higher values -> more agressive filtration, less attention to changes, lower values -> less aggressive filtration, better preserving changes" reserved 0 0 0 0
    attribute display style (display style) = 0
    attribute default (double) = 0
    attribute minimum (double) = -100
    attribute maximum (double) = 150
    slider d33c64ae-d668-40a8-a79d-187d4da55228 "Temporal Threshold" "Threshold determines how sensitive this filter is to changes in consequent frames: higher values -> more agressive filtration, less attention to changes, lower values -> less aggressive filtration, better preserving changes" edits 0e39eb3c-c503-4558-a1da-92283b320f61
  parameter 67f3157f-ac02-4ab5-aa5f-4c7adc3dcd55 "Adaptive Filtration" boolean "Automatically adjust the noise filter to the changing noise in the video clip" reserved 0 0 0 0
    attribute default (boolean) = 0
    check box 2eea80e4-5f05-42d0-9542-969e03e70122 "Adaptive Filtration" "Automatically adjust the noise filter to the changing noise in the video clip" edits 67f3157f-ac02-4ab5-aa5f-4c7adc3dcd55
component eddf4ef6-393b-42b5-a12f-7bdd41d4b2c9 type modal UI version 3.6 class 4d53c302-e03e-4cd5-94f0-4f47a66d7a79 "Configure..."
)";

TEST(RegistrationTest, RecordsThePluginEffectParametersAndConfigurationComponent) {
    StartedHost started;
    EXPECT_EQ("\n" + registrationReport(started.host.registration()), kExpectedRegistration);
}

TEST(RegistrationTest, DefaultPrivateDataPassesFramesThrough) {
    StartedHost started;
    std::vector<uint8_t> block(10096, 0xEE);
    ASSERT_TRUE(started.host.parameters().getValue("PrivateData", block.data(), block.size()));
    int32_t formatWord = 0;
    std::memcpy(&formatWord, block.data(), sizeof formatWord);
    EXPECT_EQ(formatWord, 1);
    EXPECT_EQ(std::memcmp(block.data() + 4, &defaultFilterSettings[1], 88), 0);
    for (size_t i = 92; i < block.size(); ++i) ASSERT_EQ(block[i], 0) << "offset " << i;
}

std::set<std::string> exportedSymbols(const std::string& path) {
    std::set<std::string> names;
    std::FILE* pipe = popen(("nm -D --defined-only '" + path + "' 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        char address[64], kind[8], name[400];
        // Lower-case kinds are local symbols, which nothing outside can bind to.
        const bool global = std::sscanf(line, "%63s %7s %399s", address, kind, name) == 3 &&
                            std::isupper(static_cast<unsigned char>(kind[0]));
        if (global) names.insert(name);
    }
    pclose(pipe);
    return names;
}

TEST(RegistrationTest, ExportsTheSixEntryPointsAndNothingElse) {
    const std::set<std::string> names = exportedSymbols(defaultPluginPath());
    if (names.empty()) GTEST_SKIP() << "nm is not available";
    EXPECT_EQ(names, (std::set<std::string>{"ACFStartup", "ACFShutdown", "ACFRegisterPlugin",
                                            "ACFRegisterComponent", "ACFGetClassFactory",
                                            "ACFCanUnloadNow"}));
}

// A host object that offers nothing.
class BareHost final : public HostObject<IACFUnknown> {
    ~BareHost() override = default;
};

TEST(RegistrationTest, EntryPointsCheckTheirArguments) {
    PluginLibrary& library = testPlugin();
    EXPECT_EQ(library.shutdown(), ACF_OK) << "shutdown without start-up";
    EffectHost host(library);
    IACFUnknown* h = host.hostObject();
    IACFPluginDefinition* plugin = nullptr;
    IACFComponentDefinition* component = nullptr;
    void* factory = nullptr;
    const acfUID unknownClass = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    const acfUID& iid = IID_IACFClassFactory;
    struct Case {
        const char* call;
        ACFRESULT result;
        ACFRESULT expected;
    };
    const Case cases[] = {
        {"ACFStartup(null)", library.startup(nullptr), ACF_E_INVALIDARG},
        {"ACFRegisterPlugin(null, out)", library.registerPlugin(nullptr, &plugin), ACF_E_POINTER},
        {"ACFRegisterPlugin(host, null)", library.registerPlugin(h, nullptr), ACF_E_POINTER},
        {"ACFRegisterComponent(host, 2, null)", library.registerComponent(h, 2, nullptr),
         ACF_E_INVALIDARG},
        {"ACFRegisterComponent(null, 0, out)", library.registerComponent(nullptr, 0, &component),
         ACF_E_POINTER},
        {"ACFRegisterComponent(host, 1, null)", library.registerComponent(h, 1, nullptr),
         ACF_E_POINTER},
        {"ACFGetClassFactory(unknown class)",
         library.getClassFactory(h, &unknownClass, &iid, &factory), ACF_CLASS_E_CLASSNOTAVAILABLE},
        {"ACFGetClassFactory(null host)",
         library.getClassFactory(nullptr, &unknownClass, &iid, &factory), ACF_E_POINTER},
        {"ACFGetClassFactory(null out)", library.getClassFactory(h, &unknownClass, &iid, nullptr),
         ACF_E_POINTER},
        {"ACFCanUnloadNow(null)", library.canUnloadNow(nullptr), ACF_E_POINTER},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.call;
    EXPECT_EQ(factory, nullptr);

    // A host without a definition factory: the failure comes back, nothing is handed over.
    AcfPtr<BareHost> bare;
    *bare.put() = new BareHost;
    plugin = reinterpret_cast<IACFPluginDefinition*>(&host);
    EXPECT_EQ(library.registerPlugin(bare.get(), &plugin), ACF_E_NOINTERFACE);
    EXPECT_EQ(plugin, nullptr);
    component = reinterpret_cast<IACFComponentDefinition*>(&host);
    EXPECT_EQ(library.registerComponent(bare.get(), 0, &component), ACF_E_NOINTERFACE);
    EXPECT_EQ(component, nullptr);
}

TEST(RegistrationTest, ComponentsAnswerTheirInterfaces) {
    StartedHost started;
    ASSERT_EQ(started.host.createConfigurationComponent(), ACF_OK);
    IACFUnknown* effect = started.host.effect();
    IACFUnknown* configuration = started.host.configurationComponent();
    struct Case {
        IACFUnknown* component;
        const acfUID* iid;
        ACFRESULT expected;
    };
    const Case cases[] = {
        {effect, &IID_IAVXEffect, ACF_OK},
        {effect, &IID_IAVXTimeNeighborhood, ACF_OK},
        {effect, &IID_IACFUnknown, ACF_OK},
        {effect, &IID_IAVXModalUI, ACF_E_NOINTERFACE},
        {effect, &IID_IACFClassFactory, ACF_E_NOINTERFACE},
        {configuration, &IID_IAVXModalUI, ACF_OK},
        {configuration, &IID_IACFUnknown, ACF_OK},
        {configuration, &IID_IAVXEffect, ACF_E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        void* face = nullptr;
        EXPECT_EQ(c.component->queryInterface(*c.iid, &face), c.expected);
        EXPECT_EQ(face != nullptr, c.expected == ACF_OK);
        if (face != nullptr) static_cast<IACFUnknown*>(face)->release();
    }
    EXPECT_EQ(effect->queryInterface(IID_IAVXEffect, nullptr), ACF_E_INVALIDARG);
    EXPECT_EQ(started.host.timeNeighborhood()->neighborhoodKind(), 1);
}

TEST(RegistrationTest, LibraryMayUnloadOnlyOnceEveryObjectIsReleased) {
    PluginLibrary& library = testPlugin();
    int64_t allocations = 0;
    {
        StartedHost started;
        EffectHost& host = started.host;
        const acfUID classId = host.registration().component(kAVXDefType_Effect)->classId;
        AcfPtr<IACFClassFactory> factory;
        ASSERT_EQ(library.getClassFactory(host.hostObject(), &classId, &IID_IACFClassFactory,
                                          factory.putVoid()),
                  ACF_OK);
        EXPECT_EQ(host.canUnloadNow(), ACF_E_FAIL) << "effect and class factory alive";
        host.releaseComponents();
        EXPECT_EQ(host.canUnloadNow(), ACF_E_FAIL) << "only a class factory alive";
        void* aggregated = nullptr;
        EXPECT_EQ(factory->createInstance(host.hostObject(), host.hostObject(), IID_IAVXEffect,
                                          &aggregated),
                  ACF_E_INVALIDARG);
        factory.reset();
        EXPECT_EQ(host.canUnloadNow(), ACF_OK);

        ASSERT_EQ(host.createEffect(), ACF_OK);
        MemoryFrameSource clip({patternFrame(64, 48, kAVXComponentType_UCHAR, 1)});
        host.parameters().setValue("PrivateData", profiledPrivateData().data(),
                                   profiledPrivateData().size());
        ASSERT_EQ(host.beginClip(&clip), ACF_OK);
        auto output = patternFrame(64, 48, kAVXComponentType_UCHAR, 2);
        EXPECT_EQ(host.renderFrame(0, output), ACF_OK);
        EXPECT_EQ(host.canUnloadNow(), ACF_E_FAIL);
        host.releaseComponents();
        EXPECT_EQ(host.canUnloadNow(), ACF_OK);
        EXPECT_EQ(host.shutdown(), ACF_OK);
        const CountingAllocator& allocator = *host.allocator();
        allocations = allocator.allocations();
        EXPECT_EQ(allocator.frees(), allocations);
        EXPECT_EQ(allocator.outstandingBytes(), 0);
        EXPECT_EQ(allocator.foreignFrees(), 0);
    }
    EXPECT_GT(allocations, 0) << "the engine used the host's allocator";
}

TEST(RegistrationTest, StartsAndRendersWithoutAHostAllocator) {
    StartedHost started(false);
    MemoryFrameSource clip({patternFrame(64, 48, kAVXComponentType_UCHAR, 3)});
    ASSERT_EQ(started.host.beginClip(&clip), ACF_OK);
    auto output = patternFrame(64, 48, kAVXComponentType_UCHAR, 4);
    // Without a profile the frame passes through, and the effect says so.
    ASSERT_EQ(started.host.renderFrame(0, output), ACF_S_FALSE);
    EXPECT_TRUE(sameColours(*output, *clip.frame(0)));
}

}  // namespace
}  // namespace lumora
