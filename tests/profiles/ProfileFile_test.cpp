#include "profiles/ProfileFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "profiles/ByteScrambler.h"
#include "profiles/FileVersionTag.h"
#include "tests/profiles/ProfileTestSupport.h"

namespace lumora {
namespace {

using fixtures::Bytes;
using fixtures::expectSameStoredFields;
using fixtures::referenceProfile;

constexpr int64_t kHostBlockSize = 10000;
constexpr size_t kAnalysisFieldBytes = 6 * 640 + 3 * 140 + 4 + 3;  // fields 4 to 7

Bytes serialise(const NoiseProfile& profile, bool withSample, uint8_t key = fixedScrambleKey) {
    MemFile file(&standardAllocator);
    writeNoiseProfileWithKey(profile, &file, withSample, key);
    return Bytes(file.data(), file.data() + file.size());
}

size_t colourModelOffset(const NoiseProfile& profile) {
    return 12 + std::strlen(profile.deviceName) + 1 + std::strlen(profile.deviceModeText) + 1;
}

// The bytes an older version wrote: its own analysis block in place of
// fields 4 to 7, and no source hash before "301".
Bytes olderVersionBytes(const NoiseProfile& profile, const char* tag, bool withSample) {
    Bytes bytes = serialise(profile, withSample);
    const bool v40 = std::strcmp(tag, "301") == 0;
    const auto start = bytes.begin() + std::ptrdiff_t(colourModelOffset(profile) + 1);
    bytes.erase(start, start + std::ptrdiff_t(kAnalysisFieldBytes));
    bytes.insert(bytes.begin() + std::ptrdiff_t(colourModelOffset(profile) + 1), v40 ? 2400 : 864,
                 0x6B);
    if (!v40) bytes.resize(bytes.size() - 4);
    std::memcpy(bytes.data(), tag, 3);
    return bytes;
}

Bytes withHeader(Bytes bytes, const char* tag, uint16_t magic) {
    std::memcpy(bytes.data(), tag, 3);
    std::memcpy(bytes.data() + 4, &magic, 2);
    return bytes;
}

NoiseProfile sentinel() {
    NoiseProfile p;
    std::strcpy(p.deviceName, "Sentinel");
    p.levelTables.tables[1][4].level = 2.5f;
    p.analysis.built = 1;
    p.updateChecksum();
    return p;
}

void expectUntouched(const NoiseProfile& p, const std::string& name) {
    const NoiseProfile expected = sentinel();
    EXPECT_STREQ(p.deviceName, "Sentinel") << name;
    EXPECT_EQ(p.checksum, expected.checksum) << name;
}

int load(const Bytes& bytes, NoiseProfile& into, bool* needsRebuild) {
    return into.loadFromBuffer(bytes.data(), int64_t(bytes.size()), needsRebuild);
}

TEST(ProfileFileTest, HostBlockMatchesTheGoldenBytesAndLoadsBack) {
    const NoiseProfile reference = referenceProfile();
    Bytes block(kHostBlockSize, 0xEE);
    int64_t size = 0;
    ASSERT_EQ(reference.saveToBuffer(block.data(), kHostBlockSize, &size, false), 0);
    const std::string fixture = fixtures::fixturePath("host_block.bin");
    if (std::getenv("LUMORA_WRITE_GOLDEN") != nullptr)
        fixtures::writeBytes(fixture, Bytes(block.begin(), block.begin() + size));
    const Bytes golden = fixtures::readBytes(fixture);
    ASSERT_EQ(golden.size(), 5105u);

    ASSERT_EQ(size, 5105);
    EXPECT_EQ(Bytes(block.begin(), block.begin() + size), golden);
    EXPECT_EQ(block[size_t(size)], 0xEE);  // bytes after the profile stay

    // Without its sample, the profile reloads with the checksum of the
    // same profile whose sample was released.
    NoiseProfile expected = reference;
    expected.releaseNoiseSample();
    NoiseProfile loaded = sentinel();
    bool needsRebuild = true;
    EXPECT_EQ(load(block, loaded, &needsRebuild), 0);
    EXPECT_FALSE(needsRebuild);
    expectSameStoredFields(loaded, expected);
}

// The golden profile file: the reference profile with a noise sample of
// 136 x 121 pixels, so that each plane's coded stream runs past the coder
// model's first halving (while coding symbol 16,320), and an EXIF block,
// written with a file key of its own.
constexpr int32_t kGoldenSampleWidth = 136;
constexpr int32_t kGoldenSampleHeight = 121;
constexpr uint8_t kGoldenFileKey = 0xA7;

// Smooth ramps with sparse noise of a few levels, different per plane.
Bytes goldenSamplePixels(int plane) {
    Bytes pixels(size_t(kGoldenSampleWidth) * kGoldenSampleHeight);
    uint32_t state = 12345u + uint32_t(plane) * 777u;
    for (size_t i = 0; i < pixels.size(); ++i) {
        state = state * 1103515245u + 12345u;
        const int x = int(i % kGoldenSampleWidth);
        const int noise = (state >> 28) < 2 ? int((state >> 16) % 9) - 4 : 0;
        pixels[i] = uint8_t(60 + 70 * plane + x / 6 + noise);
    }
    return pixels;
}

NoiseProfile goldenProfile() {
    NoiseProfile p = referenceProfile();
    std::vector<Bytes> planes;
    for (int c = 0; c < 3; ++c) {
        const Bytes pixels = goldenSamplePixels(c);
        Bytes coded(pixels.size() * 2);
        coded.resize(size_t(encodeDeltaBytes(pixels.data(), int64_t(pixels.size()), coded.data(),
                                             uint32_t(coded.size()))));
        planes.push_back(coded);
    }
    fixtures::setSample(p, kGoldenSampleWidth, kGoldenSampleHeight, planes);
    p.updateChecksum();
    return p;
}

// Writer, scrambler and encoder must reproduce the committed bytes exactly,
// and the reader and decoder must give back the fields and the pixels.
TEST(ProfileFileTest, ProfileWithNoiseSampleMatchesTheGoldenFile) {
    const NoiseProfile reference = goldenProfile();
    const Bytes written = serialise(reference, true, kGoldenFileKey);
    const std::string fixture = fixtures::fixturePath("profile_with_sample.dnp");
    if (std::getenv("LUMORA_WRITE_GOLDEN") != nullptr) fixtures::writeBytes(fixture, written);
    const Bytes golden = fixtures::readBytes(fixture);
    ASSERT_EQ(golden.size(), written.size());
    EXPECT_EQ(golden[6], pfSample | pfExif | pfFlagsValid | pfBuilt);
    EXPECT_EQ(golden[7], kGoldenFileKey);
    const auto mismatch = std::mismatch(golden.begin(), golden.end(), written.begin());
    EXPECT_EQ(mismatch.first, golden.end())
        << "first differing byte at " << (mismatch.first - golden.begin());

    NoiseProfile loaded = sentinel();
    bool needsRebuild = true;
    ASSERT_EQ(load(golden, loaded, &needsRebuild), 0);
    EXPECT_FALSE(needsRebuild);
    expectSameStoredFields(loaded, reference);
    ASSERT_EQ(loaded.hasNoiseSample, 1);
    for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE(c);
        Bytes pixels(size_t(kGoldenSampleWidth) * kGoldenSampleHeight, 0xAA);
        EXPECT_TRUE(decodeDeltaBytes(loaded.samplePlanes[c], uint32_t(loaded.samplePlaneSizes[c]),
                                     pixels.data(), int64_t(pixels.size())));
        EXPECT_TRUE(pixels == goldenSamplePixels(c));
    }
}

TEST(ProfileFileTest, FileHeaderMatchesTheGoldenBytesWithARandomKey) {
    const Bytes golden = fixtures::readBytes(fixtures::fixturePath("profile_header.bin"));
    ASSERT_EQ(golden.size(), 12u);
    const NoiseProfile reference = referenceProfile();
    const auto path = fixtures::tempDir("ProfileFileTest") / "header.dnp";
    ASSERT_EQ(reference.saveToFile(path.c_str(), true), 0);
    Bytes header = fixtures::readBytes(path);
    header.resize(12);
    EXPECT_NE(header[7], 0);  // the key
    header[7] = golden[7];
    EXPECT_EQ(header, golden);

    NoiseProfile loaded;
    bool needsRebuild = true;
    EXPECT_EQ(loaded.loadFromFile(path.c_str(), &needsRebuild), 0);
    EXPECT_FALSE(needsRebuild);
    expectSameStoredFields(loaded, reference);
}

TEST(ProfileFileTest, RoundTripsKeepEveryStoredFieldAndTheChecksum) {
    struct Case {
        const char* name;
        bool sample;
        bool exif;
        bool longestTexts;
        bool built;
        size_t sizeWithoutSample;  // 0: not checked
    };
    const Case cases[] = {
        {"bare, empty texts", false, false, false, false, 5055},
        {"bare, longest texts", false, false, true, true, 5605},
        {"sample only", true, false, false, true, 5055},
        {"exif only", false, true, true, false, 5055 + 550 + 4 + 16},
        {"sample and exif", true, true, false, true, 5055 + 4 + 16},
    };
    const auto dir = fixtures::tempDir("ProfileFileTest");
    for (const Case& c : cases) {
        NoiseProfile p = referenceProfile();
        std::memset(p.deviceName, 0, sizeof p.deviceName);
        std::memset(p.deviceModeText, 0, sizeof p.deviceModeText);
        if (c.longestTexts) {
            std::memset(p.deviceName, 'N', sizeof p.deviceName - 1);
            std::memset(p.deviceModeText, 'M', sizeof p.deviceModeText - 1);
        }
        if (!c.sample) p.releaseNoiseSample();
        if (!c.exif) p.exif.release();
        p.analysis.built = uint8_t(c.built);
        p.updateChecksum();

        const std::string path = (dir / "roundtrip.dnp").string();
        ASSERT_EQ(p.saveToFile(path.c_str(), true), 0) << c.name;
        NoiseProfile loaded;
        ASSERT_EQ(loaded.loadFromFile(path.c_str(), nullptr), 0) << c.name;
        expectSameStoredFields(loaded, p);

        NoiseProfile withoutSample = p;
        withoutSample.releaseNoiseSample();
        Bytes block(kHostBlockSize);
        int64_t size = 0;
        ASSERT_EQ(p.saveToBuffer(block.data(), kHostBlockSize, &size, false), 0);
        EXPECT_EQ(size_t(size), c.sizeWithoutSample) << c.name;
        NoiseProfile fromBlock;
        ASSERT_EQ(load(block, fromBlock, nullptr), 0) << c.name;
        expectSameStoredFields(fromBlock, withoutSample);
    }
}

TEST(ProfileFileTest, ReportsHeaderAndVersionResults) {
    NoiseProfile p = referenceProfile();
    p.releaseNoiseSample();
    const Bytes current = serialise(p, false);
    Bytes cutInTexts = olderVersionBytes(p, "10h", false);
    cutInTexts.resize(20);
    struct Case {
        const char* name;
        Bytes bytes;
        int expected;
    };
    const Case cases[] = {
        {"short header", Bytes(current.begin(), current.begin() + 11), 2},
        {"wrong magic", withHeader(current, "502", 0x1234), 3},
        {"unknown tag, profile magic", withHeader(current, "503", profileMagic), 5},
        {"unknown tag, other magic", withHeader(current, "xyz", 0), 3},
        {"@ . header only", withHeader(Bytes(current.begin(), current.begin() + 12), "@ .", 0), 4},
        {"@ ; header only", withHeader(Bytes(current.begin(), current.begin() + 12), "@ ;", 0), 4},
        {"10h, other magic", withHeader(olderVersionBytes(p, "10h", false), "10h", 0x2DFA), 4},
        {"10h, cut in the texts", cutInTexts, 2},
        {"11h, other magic", withHeader(current, "11h", 0), 3},
        {"20p, other magic", withHeader(current, "20p", 0), 3},
        {"11h", withHeader(current, "11h", profileMagic), 4},
        {"20p", withHeader(current, "20p", profileMagic), 4},
        {"20q, other magic", withHeader(olderVersionBytes(p, "20q", true), "20q", 0), 3},
    };
    for (const Case& c : cases) {
        NoiseProfile target = sentinel();
        bool needsRebuild = true;
        EXPECT_EQ(load(c.bytes, target, &needsRebuild), c.expected) << c.name;
        EXPECT_TRUE(needsRebuild) << c.name;  // written on success only
        expectUntouched(target, c.name);
    }
}

TEST(ProfileFileTest, OlderVersionsAskForARebuildFromTheirSample) {
    NoiseProfile p = referenceProfile();
    for (const char* tag : {"20q", "20r", "301"}) {
        const bool hasHash = std::strcmp(tag, "301") == 0;
        NoiseProfile loaded = sentinel();
        bool needsRebuild = false;
        ASSERT_EQ(load(olderVersionBytes(p, tag, true), loaded, &needsRebuild), 0) << tag;
        EXPECT_TRUE(needsRebuild) << tag;
        EXPECT_EQ(loaded.analysis.built, 0) << tag;
        EXPECT_EQ(loaded.hasNoiseSample, 1) << tag;
        EXPECT_EQ(loaded.sourceImageHash, hasHash ? p.sourceImageHash : 0u) << tag;
        EXPECT_STREQ(loaded.deviceName, p.deviceName) << tag;
        EXPECT_EQ(loaded.analysis.colourModel, p.analysis.colourModel) << tag;
        EXPECT_EQ(loaded.analysis.areaClass, 0) << tag;  // old analysis not interpreted
        EXPECT_EQ(loaded.analysis.planeStats[0][1], 0.0f) << tag;
        EXPECT_EQ(loaded.analysis.planeMeans[2], p.analysis.planeMeans[2]) << tag;
        EXPECT_EQ(std::memcmp(loaded.levelTables.tables, p.levelTables.tables,
                              sizeof p.levelTables.tables),
                  0)
            << tag;
        EXPECT_EQ(loaded.exif.size, p.exif.size) << tag;

        // Without a sample nothing can be rebuilt, yet the texts and tables arrive.
        NoiseProfile bare = sentinel();
        needsRebuild = false;
        EXPECT_EQ(load(olderVersionBytes(p, tag, false), bare, &needsRebuild), 6) << tag;
        EXPECT_FALSE(needsRebuild) << tag;
        EXPECT_STREQ(bare.deviceName, p.deviceName) << tag;
        EXPECT_EQ(bare.analysis.built, 0) << tag;
        EXPECT_EQ(bare.levelTables.tables[2][8].measurementCount, 26) << tag;
    }
}

TEST(ProfileFileTest, HeaderFlagsDecideWhetherACurrentProfileIsBuilt) {
    struct Case {
        uint8_t flags;
        uint8_t built;
    };
    NoiseProfile p = referenceProfile();
    p.releaseNoiseSample();
    for (const Case& c :
         {Case{pfExif, 1}, Case{pfExif | pfBuilt, 1}, Case{pfExif | pfFlagsValid, 0},
          Case{pfExif | pfFlagsValid | pfBuilt, 1}}) {
        Bytes bytes = serialise(p, false);
        bytes[6] = c.flags;
        NoiseProfile loaded;
        ASSERT_EQ(load(bytes, loaded, nullptr), 0) << int(c.flags);
        EXPECT_EQ(loaded.analysis.built, c.built) << int(c.flags);
    }
}

TEST(ProfileFileTest, KeyZeroMeansAPlainBody) {
    const NoiseProfile p = referenceProfile();
    const Bytes plain = serialise(p, true, 0);
    const size_t at = colourModelOffset(p) + 1;
    float first;
    std::memcpy(&first, plain.data() + at + 4, 4);  // planeStats[0][1] as stored
    EXPECT_EQ(first, 1.0f);
    NoiseProfile loaded;
    ASSERT_EQ(load(plain, loaded, nullptr), 0);
    expectSameStoredFields(loaded, p);
}

TEST(ProfileFileTest, EnforcesEachLimitAtAndOneAbove) {
    using Build = std::function<Bytes()>;
    auto insertAt = [](Bytes bytes, size_t offset) {
        bytes.insert(bytes.begin() + std::ptrdiff_t(offset), 'x');
        return bytes;
    };
    auto textProfile = [](size_t nameLength, size_t modeLength) {
        NoiseProfile p;
        std::memset(p.deviceName, 'n', nameLength);
        std::memset(p.deviceModeText, 'm', modeLength);
        return p;
    };
    auto sampleProfile = [](int32_t width, int32_t height, size_t paddedPlane) {
        NoiseProfile p;
        const int64_t count = int64_t(width) * height;
        fixtures::setSample(p, width, height,
                            {fixtures::encodedPlane(count, 1, paddedPlane),
                             fixtures::encodedPlane(count, 2), fixtures::encodedPlane(count, 3)});
        return serialise(p, true);
    };
    auto withColourModel = [](Bytes bytes, uint8_t model) {
        bytes[12 + 2] = model;  // after two empty texts
        return bytes;
    };
    auto exifProfile = [](size_t size) {
        NoiseProfile p;
        fixtures::setExif(p, Bytes(size, 0x5A));
        return serialise(p, false);
    };
    const Bytes empty = serialise(NoiseProfile(), false);
    struct Case {
        const char* name;
        Build build;
        int expected;
    };
    const Case cases[] = {
        {"name of 50", [&] { return serialise(textProfile(50, 0), false); }, 0},
        {"name of 51", [&] { return insertAt(serialise(textProfile(50, 0), false), 12); }, 2},
        {"mode text of 500", [&] { return serialise(textProfile(0, 500), false); }, 0},
        {"mode text of 501", [&] { return insertAt(serialise(textProfile(0, 500), false), 13); },
         2},
        {"colour model 2", [&] { return withColourModel(empty, 2); }, 0},
        {"colour model 3", [&] { return withColourModel(empty, 3); }, 2},
        {"colour model 255", [&] { return withColourModel(empty, 255); }, 2},
        {"colour model 3, 11h",
         [&] { return withHeader(withColourModel(empty, 3), "11h", 0xA38C); }, 4},
        {"width 512", [&] { return sampleProfile(512, 1, 0); }, 0},
        {"width 513", [&] { return sampleProfile(513, 1, 0); }, 2},
        {"height 512", [&] { return sampleProfile(1, 512, 0); }, 0},
        {"height 513", [&] { return sampleProfile(1, 513, 0); }, 2},
        {"plane of 262144", [&] { return sampleProfile(8, 8, 262144); }, 0},
        {"plane of 262145", [&] { return sampleProfile(8, 8, 262145); }, 2},
        {"exif of 786432", [&] { return exifProfile(786432); }, 0},
        {"exif of 786433", [&] { return exifProfile(786433); }, 2},
    };
    for (const Case& c : cases) {
        NoiseProfile target = sentinel();
        EXPECT_EQ(load(c.build(), target, nullptr), c.expected) << c.name;
        if (c.expected != 0) expectUntouched(target, c.name);
    }
}

// The reader takes a text only when its terminating zero lies within the
// field (51 and 501 bytes), so a text that fills its whole field is stored
// cut to the longest that fits, 50 and 500 characters.
TEST(ProfileFileTest, TextsFillingTheirFieldAreStoredWithTheTerminatorTheReaderNeeds) {
    const std::string longName(60, 'n'), longMode(600, 'm');
    const struct {
        const char* name;
        size_t nameFill, modeFill;  // bytes of the field set, from its start
        size_t nameStored, modeStored;
    } cases[] = {
        {"longest that fit", 50, 500, 50, 500},
        {"name filling its field", 51, 0, 50, 0},
        {"mode text filling its field", 0, 501, 0, 500},
        {"both filling their fields", 51, 501, 50, 500},
    };
    for (const auto& c : cases) {
        NoiseProfile p;
        std::memcpy(p.deviceName, longName.data(), c.nameFill);
        std::memcpy(p.deviceModeText, longMode.data(), c.modeFill);
        const Bytes bytes = serialise(p, false);
        EXPECT_EQ(bytes.size(), 5055 + c.nameStored + c.modeStored) << c.name;
        NoiseProfile loaded = sentinel();
        ASSERT_EQ(load(bytes, loaded, nullptr), 0) << c.name;
        EXPECT_EQ(std::string(loaded.deviceName), longName.substr(0, c.nameStored)) << c.name;
        EXPECT_EQ(std::string(loaded.deviceModeText), longMode.substr(0, c.modeStored)) << c.name;
    }
}

// Texts filling their whole field (as a block written by other code may
// hold them) of letters of every UTF-8 length, starting on and off a letter's
// boundary: the writer cuts before the letter that does not fit whole.
TEST(ProfileFileTest, TextsFillingTheirFieldAreCutBetweenWholeLetters) {
    const char* const letters[] = {"a", "\xC3\x9C", "\xE2\x82\xAC", "\xF0\x9D\x84\x9E"};
    for (const char* letter : letters) {
        for (const std::string lead : {"", "a"}) {
            const size_t width = std::strlen(letter);
            std::string text = lead;
            while (text.size() < 600) text += letter;
            NoiseProfile p;
            std::memcpy(p.deviceName, text.data(), sizeof p.deviceName);
            std::memcpy(p.deviceModeText, text.data(), sizeof p.deviceModeText);
            NoiseProfile loaded = sentinel();
            ASSERT_EQ(load(serialise(p, false), loaded, nullptr), 0);
            const auto whole = [&](size_t capacity) {
                return lead.size() + (capacity - lead.size()) / width * width;
            };
            const std::string where =
                "letter of " + std::to_string(width) + " bytes after '" + lead + "'";
            EXPECT_EQ(std::string(loaded.deviceName), text.substr(0, whole(50))) << where;
            EXPECT_EQ(std::string(loaded.deviceModeText), text.substr(0, whole(500))) << where;
        }
    }
}

TEST(ProfileFileTest, RefusesFilesFarLargerThanAnyProfile) {
    const auto path = fixtures::tempDir("ProfileFileTest") / "large.dnp";
    Bytes bytes = serialise(referenceProfile(), true);
    bytes.resize(size_t(kProfileFileSizeLimit), 0);  // trailing bytes are ignored
    fixtures::writeBytes(path, bytes);
    NoiseProfile loaded = sentinel();
    EXPECT_EQ(loaded.loadFromFile(path.c_str(), nullptr), 0);
    EXPECT_STREQ(loaded.deviceName, "Lumora Test Cam");

    bytes.push_back(0);
    fixtures::writeBytes(path, bytes);
    NoiseProfile target = sentinel();
    EXPECT_EQ(target.loadFromFile(path.c_str(), nullptr), 2);
    expectUntouched(target, "one byte over the limit");
    std::filesystem::remove(path);
}

TEST(ProfileFileTest, CorruptSampleIsAReadErrorAndKeepsTheProfile) {
    const Bytes valid = fixtures::encodedPlane(24 * 16, 50);
    struct Case {
        const char* name;
        int32_t width;
        int32_t height;
        Bytes plane;
    };
    const Case cases[] = {
        {"zero width", 0, 16, valid},
        {"zero height", 24, 0, valid},
        {"zero-length plane", 24, 16, Bytes()},
        {"undecodable plane", 24, 16, Bytes(4, 0xFF)},
        {"truncated plane", 24, 16, Bytes(valid.begin(), valid.end() - 1)},
    };
    for (const Case& c : cases) {
        NoiseProfile p = referenceProfile();
        fixtures::setSample(p, c.width, c.height, {valid, c.plane, valid});
        NoiseProfile target = sentinel();
        bool needsRebuild = true;
        EXPECT_EQ(load(serialise(p, true), target, &needsRebuild), 2) << c.name;
        EXPECT_TRUE(needsRebuild) << c.name;
        expectUntouched(target, c.name);
        EXPECT_EQ(target.hasNoiseSample, 0) << c.name;
    }
}

TEST(ProfileFileTest, EveryTruncatedProfileIsAReadErrorAndKeepsTheProfile) {
    const Bytes bytes = serialise(referenceProfile(), true);
    for (size_t length = 0; length < bytes.size(); ++length) {
        NoiseProfile target = sentinel();
        const Bytes cut(bytes.begin(), bytes.begin() + std::ptrdiff_t(length));
        ASSERT_EQ(load(cut, target, nullptr), 2) << length;
        ASSERT_STREQ(target.deviceName, "Sentinel") << length;
    }
}

TEST(ProfileFileTest, SaveAndLoadFailures) {
    const NoiseProfile p = referenceProfile();
    Bytes block(5000, 0x11);
    int64_t size = 0;
    EXPECT_EQ(p.saveToBuffer(block.data(), 5000, &size, false), 3);
    EXPECT_GE(size, 5055);
    EXPECT_EQ(block, Bytes(5000, 0x11));

    const auto dir = fixtures::tempDir("ProfileFileTest");
    EXPECT_EQ(p.saveToFile((dir / "no" / "folder.dnp").c_str(), true), 1);
    NoiseProfile target = sentinel();
    target.checksum = 77;  // stale on purpose: a failed open must not touch it
    EXPECT_EQ(target.loadFromFile((dir / "missing.dnp").c_str(), nullptr), 1);
    EXPECT_EQ(target.checksum, 77u);

    NoiseProfile zeroBlock = sentinel();  // the host's default: all zeros, no profile
    EXPECT_EQ(load(Bytes(size_t(kHostBlockSize), 0), zeroBlock, nullptr), 3);
    expectUntouched(zeroBlock, "zero block");
}

TEST(ProfileFileTest, LooksUpTheThreeTagCharacters) {
    const char* tags[] = {"@ .", "@ ;", "10h", "11h", "20p", "20q", "20r", "301", "502"};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(lookupFileVersion(reinterpret_cast<const uint8_t*>(tags[i])), i) << tags[i];
    }
    EXPECT_EQ(lookupFileVersion(reinterpret_cast<const uint8_t*>("502x")), 8);
    EXPECT_EQ(lookupFileVersion(reinterpret_cast<const uint8_t*>("5O2")), -1);
    EXPECT_EQ(lookupFileVersion(reinterpret_cast<const uint8_t*>("\0\0\0")), -1);
}

}  // namespace
}  // namespace lumora
