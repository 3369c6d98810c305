// Maker notes of Canon, Nikon (three layouts), Casio and Pentax cameras in
// EXIF blocks written by the TIFF library's writer.
#include "imagefiles/MakerNotes.h"

#include <gtest/gtest.h>

#include "imagefiles/ExifReader.h"
#include "imagefiles/ExifTestSupport.h"
#include "imagefiles/tiff/TiffDirectory.h"
#include "imagefiles/tiff/TiffImageFile.h"
#include "imagefiles/tiff/TiffTags.h"

namespace lumora {
namespace {

using exiftest::cameraInfoFrom;
using exiftest::ExifBlockWriter;
using exiftest::MakerNoteBuilder;

constexpr int kIsoSpeedRatings = 34855;
constexpr int kExposureIndex = 41493;
constexpr int kSharpness = 41994;

// Camera texts and the Exif values that the maker-note rules weigh.
struct Shot {
    const char* maker;
    const char* model;
    int exifIso = 0;  // 0: none
    bool exposureIndex = false;
    int exifSharpness = -1;  // -1: none
};

std::vector<uint8_t> exifBlock(bool bigEndian, const Shot& shot,
                               std::function<std::vector<uint8_t>(uint32_t)> note) {
    ExifBlockWriter w(bigEndian);
    w.ifd0Text(tagMake, shot.maker);
    if (*shot.model) w.ifd0Text(tagModel, shot.model);
    if (shot.exifIso) w.exifShort(kIsoSpeedRatings, static_cast<uint16_t>(shot.exifIso));
    if (shot.exposureIndex) w.exifReal(kExposureIndex, 200.0f);
    if (shot.exifSharpness >= 0) w.exifShort(kSharpness, static_cast<uint16_t>(shot.exifSharpness));
    if (note) w.makerNote(std::move(note));
    return w.bytes();
}

CameraInfo readShot(bool bigEndian, const Shot& shot,
                    std::function<std::vector<uint8_t>(uint32_t)> note) {
    return cameraInfoFrom(exifBlock(bigEndian, shot, std::move(note)));
}

std::function<std::vector<uint8_t>(uint32_t)> fixedNote(std::vector<uint8_t> bytes) {
    return [bytes](uint32_t) { return bytes; };
}

// ---- Canon ----

// A Canon note: CameraSettings (tag 1) with ISO code at element 16 and
// ShotInfo (tag 4) with auto ISO at element 1 and base ISO at element 2.
std::function<std::vector<uint8_t>(uint32_t)> canonNote(bool bigEndian, uint16_t isoCode,
                                                        int16_t baseIso, uint16_t autoIso) {
    return [=](uint32_t position) {
        std::vector<uint16_t> settings(20, 0);
        settings[16] = isoCode;
        return MakerNoteBuilder(bigEndian)
            .inlineShorts(0, tftShort, 0, 0)
            .shortList(1, settings)
            .shortList(4, {0, autoIso, static_cast<uint16_t>(baseIso), 0})
            .build(position);
    };
}

TEST(CanonMakerNote, IsoFromCameraSettingsOrShotInfo) {
    struct Case {
        const char* name;
        uint16_t code;
        int16_t base;
        uint16_t autoIso;
        int32_t iso;  // 0: none
    } cases[] = {
        {"code 17", 17, 224, 0, 100},
        {"code 16 to 20", 20, 224, 0, 800},
        {"16384 + 100", 16484, 224, 0, 100},
        {"16384 + 7000 is too high", 16384 + 7000, 160, 0, 100},
        {"15 (auto) falls through to ShotInfo", 15, 160, 0, 100},
        {"ShotInfo base 224", 15, 224, 0, 400},
        {"ShotInfo base plus auto", 15, 160, 32, 200},
        {"third stop 12/32", 0, 5 * 32 + 12, 0, 126},
        {"third stop 20/32", 0, 5 * 32 + 20, 0, 159},
        {"negative base", 0, -160, 0, 0},
        {"base 0", 0, 0, 64, 0},
        {"EV below 3", 0, 95, 0, 0},
        {"EV 16", 0, 512, 0, 204800},
        {"EV above 16", 0, 513, 0, 0},
    };
    for (bool bigEndian : {false, true})
        for (const Case& c : cases) {
            CameraInfo info = readShot(bigEndian, {"Canon", "Canon EOS"},
                                       canonNote(bigEndian, c.code, c.base, c.autoIso));
            EXPECT_EQ(info.iso, c.iso) << c.name << (bigEndian ? " MM" : " II");
            EXPECT_EQ(info.hasIso, c.iso ? 1 : 0) << c.name;
        }
}

TEST(CanonMakerNote, NoteInTheOtherByteOrderIsRecognisedByItsCount) {
    CameraInfo info = readShot(false, {"CANON INC.", "x"}, canonNote(true, 18, 0, 0));
    EXPECT_EQ(info.iso, 200);
}

TEST(CanonMakerNote, ReadOnlyWithoutExifIsoOrExposureIndex) {
    Shot withIso{"Canon", "x", 640};
    EXPECT_EQ(readShot(false, withIso, canonNote(false, 17, 0, 0)).iso, 640);
    Shot withIndex{"Canon", "x", 0, true};
    EXPECT_EQ(readShot(false, withIndex, canonNote(false, 17, 0, 0)).hasIso, 0);
}

TEST(CanonMakerNote, ImplausibleCountsAndOutsidePositionsGiveNothing) {
    auto implausible = MakerNoteBuilder(false).inlineShorts(1, tftShort, 0).entryCount(0x0F0F);
    EXPECT_EQ(readShot(false, {"Canon", "x"}, fixedNote(implausible.build())).hasIso, 0);

    // CameraSettings and ShotInfo that point outside the note, or whose
    // element lies beyond its end.
    auto outside = [](uint32_t word) {
        return fixedNote(MakerNoteBuilder(false)
                             .rawEntry(1, tftShort, 40, word)
                             .rawEntry(4, tftShort, 4, word)
                             .build());
    };
    for (uint32_t word : {0u, 1u, 0xFFFFFFF0u, 0x7FFFFFFFu})
        EXPECT_EQ(readShot(false, {"Canon", "x"}, outside(word)).hasIso, 0) << word;

    // A table that claims more entries than the note holds.
    auto truncated = [](uint32_t position) {
        std::vector<uint8_t> note = canonNote(false, 18, 0, 0)(position);
        note[0] = 60;  // 60 entries claimed, 3 present
        return note;
    };
    EXPECT_EQ(readShot(false, {"Canon", "x"}, truncated).iso, 200);
}

TEST(CanonMakerNote, ReaderNeedsAnUndefinedMakerNote) {
    int32_t iso = -7;
    EXPECT_FALSE(readCanonMakerNote(nullptr, iso));
    EXPECT_EQ(iso, -7);

    ExifBlockWriter asBytes(false);
    asBytes.ifd0Text(tagMake, "Canon");
    std::vector<unsigned char> note = canonNote(false, 17, 0, 0)(0);
    asBytes.exif(tagMakerNote, tftByte, note, static_cast<uint32_t>(note.size()));
    EXPECT_EQ(cameraInfoFrom(asBytes.bytes()).hasIso, 0);
}

// ---- Nikon ----

// "Nikon" header, version and a TIFF structure written by the library.
std::vector<uint8_t> nikonEmbeddedNote(bool bigEndian,
                                       const std::function<void(ExifBlockWriter&)>& fill) {
    ExifBlockWriter inner(bigEndian);
    fill(inner);
    std::vector<uint8_t> tiff = inner.bytes();
    const uint8_t header[] = {'N', 'i', 'k', 'o', 'n', 0, 2, 0x10, 0, 0};
    std::vector<uint8_t> note(sizeof header + tiff.size());
    std::copy(std::begin(header), std::end(header), note.begin());
    std::copy(tiff.begin(), tiff.end(), note.begin() + sizeof header);
    return note;
}

std::vector<uint8_t> nikonIsoNote(uint16_t first, uint16_t second, const char* sharpness = nullptr,
                                  int noiseReduction = -1) {
    return nikonEmbeddedNote(true, [&](ExifBlockWriter& w) {
        w.ifd0(2, tftShort, std::vector<unsigned short>{first, second}, 2);
        if (sharpness) w.ifd0Text(6, sharpness);
        if (noiseReduction >= 0)
            w.ifd0<unsigned short>(177, tftShort, static_cast<uint16_t>(noiseReduction));
    });
}

TEST(NikonMakerNote, EmbeddedTiffGivesIsoSharpnessAndNoiseReduction) {
    for (bool bigEndian : {false, true}) {
        CameraInfo info = readShot(bigEndian, {"NIKON CORPORATION", "NIKON D80", 400},
                                   fixedNote(nikonIsoNote(0, 800, "NORMAL", 4)));
        EXPECT_EQ(info.iso, 800);  // a higher maker-note ISO replaces the Exif one
        EXPECT_EQ(info.sharpness, 0);
        EXPECT_EQ(info.hasSharpness, 1);
        EXPECT_EQ(info.highIsoNoiseReduction, 4);
        EXPECT_EQ(info.hasHighIsoNoiseReduction, 1);
    }
}

TEST(NikonMakerNote, LowerIsoOrExposureIndexKeepsTheExifIso) {
    EXPECT_EQ(readShot(false, {"Nikon", "D80", 400}, fixedNote(nikonIsoNote(200, 0))).iso, 400);
    CameraInfo withIndex =
        readShot(false, {"Nikon", "D80", 400, true}, fixedNote(nikonIsoNote(800, 0)));
    EXPECT_EQ(withIndex.iso, 400);
    EXPECT_EQ(readShot(false, {"Nikon", "D80"}, fixedNote(nikonIsoNote(1, 250))).iso, 250);
}

TEST(NikonMakerNote, SharpnessTexts) {
    struct Case {
        const char* text;
        int32_t sharpness;
        uint8_t flag;
    } cases[] = {{"AUTO  ", -1, 0}, {"NONE  ", 3, 1}, {"LOW   ", 1, 1},
                 {"NORMAL", 0, 1},  {"HIGH  ", 2, 1}, {"HIGH", -1, 0}};
    for (const Case& c : cases) {
        // The Exif Sharpness of 2 is not taken after an automatic sharpness.
        CameraInfo info =
            readShot(false, {"NIKON", "D80", 0, false, 2}, fixedNote(nikonIsoNote(0, 0, c.text)));
        EXPECT_EQ(info.sharpness, c.sharpness) << c.text;
        EXPECT_EQ(info.hasSharpness, c.flag) << c.text;
        EXPECT_EQ(info.highIsoNoiseReduction, -1);
        EXPECT_EQ(info.hasHighIsoNoiseReduction, 0);
    }
}

TEST(NikonMakerNote, PictureControlIsoInfoAndTheD300Rule) {
    std::vector<char> pictureControl(58, 0);
    pictureControl[50] = static_cast<char>(130);
    auto note = nikonEmbeddedNote(false, [&](ExifBlockWriter& w) {
        w.ifd0(2, tftUndefined, std::vector<char>{0, 0, 0, 0}, 4);
        w.ifd0Text(6, "HIGH  ");
        w.ifd0(35, tftUndefined, pictureControl, 58);
        w.ifd0(37, tftUndefined, std::vector<char>{84, 1, 12, 0}, 4);  // 100 x 2^(84/12 - 5)
        w.ifd0<unsigned short>(177, tftShort, 3);                      // not a known setting
    });
    CameraInfo d300 = readShot(false, {"NIKON", "NIKON D300"}, fixedNote(note));
    EXPECT_EQ(d300.iso, 100);
    EXPECT_EQ(d300.sharpness, 130);
    EXPECT_EQ(d300.hasHighIsoNoiseReduction, 0);
    CameraInfo d200 = readShot(false, {"NIKON", "NIKON D200"}, fixedNote(note));
    EXPECT_EQ(d200.iso, 400);
}

TEST(NikonMakerNote, PlainAndHeadedDirectories) {
    auto plain = [](bool bigEndian, uint16_t first, uint16_t second) {
        return fixedNote(MakerNoteBuilder(bigEndian)
                             .inlineShorts(1, tftShort, 0, 0)
                             .inlineShorts(2, tftShort, first, second)
                             .build());
    };
    EXPECT_EQ(readShot(false, {"NIKON", "E995"}, plain(false, 0, 200)).iso, 200);
    EXPECT_EQ(readShot(true, {"NIKON", "E995"}, plain(false, 1, 320)).iso, 320);  // flipped
    EXPECT_EQ(readShot(false, {"NIKON", "E995"}, plain(false, 2, 200)).hasIso, 0);
    EXPECT_EQ(readShot(false, {"NIKON", "NIKON D1 "}, plain(false, 0, 125)).iso, 125);

    std::vector<uint8_t> header = {'N', 'i', 'k', 'o', 'n', 0, 1, 0};
    auto headed = [&](uint16_t code) {
        return fixedNote(MakerNoteBuilder(false, header).inlineShorts(6, tftShort, code).build());
    };
    struct Case {
        uint16_t code;
        int32_t iso;
    } cases[] = {{0, 80}, {2, 160}, {4, 320}, {5, 100}, {1, 0}, {3, 0}, {9, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(readShot(false, {"NIKON", "E950"}, headed(c.code)).iso, c.iso) << c.code;
}

TEST(NikonMakerNote, LayoutFromModelAndHeader) {
    std::vector<uint8_t> embedded = nikonIsoNote(0, 640);
    struct Case {
        const char* model;
        int32_t iso;
    } cases[] = {
        {"D90", 640},            // list A
        {"COOLPIX E5000", 640},  // list B, but the note has the "Nikon" header
        {"NEW MODEL", 640},      // in no list: the header decides
        {"SUPER COOLSCAN", 0},   // scanners keep their layout
        {"", 0},                 // no model: nothing is read
    };
    for (const Case& c : cases)
        EXPECT_EQ(readShot(false, {"Nikon", c.model}, fixedNote(embedded)).iso, c.iso) << c.model;
}

TEST(NikonMakerNote, UnreadableNotesChangeNothing) {
    // A failing reader leaves the noise reduction as it was; one that
    // succeeds with nothing reports it unknown (-1).
    auto implausible = MakerNoteBuilder(false).inlineShorts(2, tftShort, 0, 200).entryCount(0x3333);
    CameraInfo a = readShot(false, {"NIKON", "E995"}, fixedNote(implausible.build()));
    EXPECT_EQ(a.hasIso, 0);
    EXPECT_EQ(a.highIsoNoiseReduction, 0);

    std::vector<uint8_t> broken = {'N', 'i', 'k', 'o', 'n', 0, 2, 0x10, 0,
                                   0,   'X', 'X', 0,   42,  0, 0, 0,    8};
    CameraInfo b = readShot(false, {"NIKON", "D80"}, fixedNote(broken));
    EXPECT_EQ(b.highIsoNoiseReduction, 0);

    CameraInfo c = readShot(false, {"NIKON", "D80"}, fixedNote({1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(c.highIsoNoiseReduction, -1);  // 8 bytes: read, nothing found
}

// ---- Casio ----

TEST(CasioMakerNote, PlainAndQvcNotesAreBigEndian) {
    auto plain = fixedNote(MakerNoteBuilder(true).inlineShorts(0x0014, tftShort, 200).build());
    std::vector<uint8_t> qvcHeader = {'Q', 'V', 'C', 0, 0, 0};
    auto qvc = fixedNote(
        MakerNoteBuilder(true, qvcHeader).inlineShorts(0x3014, tftShort, 0, 1600).build());
    for (bool bigEndian : {false, true}) {
        // A Casio ISO replaces the Exif ISO, whatever its size.
        EXPECT_EQ(readShot(bigEndian, {"CASIO COMPUTER", "EX-Z", 800}, plain).iso, 200);
        EXPECT_EQ(readShot(bigEndian, {"Casio", "EX-Z"}, qvc).iso, 1600);
    }
    EXPECT_EQ(readShot(false, {"CASIO", "EX-Z", 800, true}, plain).iso, 800);
    auto wrongTag = fixedNote(MakerNoteBuilder(true).inlineShorts(0x3014, tftShort, 200).build());
    EXPECT_EQ(readShot(false, {"CASIO", "EX-Z", 800}, wrongTag).iso, 800);
}

// ---- Pentax ----

TEST(PentaxMakerNote, AocHeaderSetsTheByteOrder) {
    auto aoc = [](uint16_t code) {
        std::vector<uint8_t> header = {'A', 'O', 'C', 0, 'M', 'M'};
        return fixedNote(
            MakerNoteBuilder(true, header).inlineShorts(0x0014, tftShort, code).build());
    };
    EXPECT_EQ(readShot(false, {"PENTAX Corporation", "K10D", 100}, aoc(264)).iso, 400);
    EXPECT_EQ(readShot(false, {"PENTAX Corporation", "K10D", 100}, aoc(640)).iso, 100);
    EXPECT_EQ(readShot(false, {"ASAHI OPTICAL", "*ist", 1600}, aoc(3)).iso, 50);
    EXPECT_EQ(readShot(false, {"PENTAX", "K10D", 100, true}, aoc(264)).iso, 100);
}

TEST(PentaxMakerNote, IsoCodeTable) {
    struct Case {
        uint16_t code;
        int32_t iso;
    } cases[] = {{3, 50},   {10, 250},  {18, 1600},  {19, 0},     {21, 3200},   {24, 6400},
                 {25, 0},   {50, 50},   {125, 125},  {800, 800},  {3200, 3200}, {6400, 0},
                 {258, 50}, {261, 140}, {267, 1100}, {270, 3200}, {271, 0},     {0, 0}};
    for (bool bigEndian : {false, true})
        for (const Case& c : cases) {
            auto note = fixedNote(
                MakerNoteBuilder(bigEndian).inlineShorts(0x3014, tftShort, c.code).build());
            CameraInfo info = readShot(bigEndian, {"PENTAX", "K-5"}, note);
            EXPECT_EQ(info.iso, c.iso) << c.code;
            EXPECT_EQ(info.hasIso, c.iso ? 1 : 0) << c.code;
        }
}

TEST(PentaxMakerNote, ImplausibleCountLeavesTheRestOfTheRecord) {
    auto note = fixedNote(
        MakerNoteBuilder(false).inlineShorts(0x14, tftShort, 264).entryCount(0x4141).build());
    CameraInfo info = readShot(false, {"PENTAX", "K-5", 0, false, 1}, note);
    EXPECT_EQ(info.hasIso, 0);
    EXPECT_STREQ(info.model, "K-5");
    EXPECT_EQ(info.sharpness, 1);
    EXPECT_EQ(info.hasSharpness, 1);
}

}  // namespace
}  // namespace lumora
