/*
 * Extracts the ISO speed, and for Nikon also sharpness and noise reduction, from the maker note
 * held in an Exif directory. The four public readers at the end first get a byte view of the note
 * from makerNoteView, then settle where its directory starts and in which byte order it is
 * written. They walk the 12-byte entries with scanEntries, except that a Nikon note with an
 * embedded TIFF structure is opened as a TIFF file in memory. A false result means the note was
 * missing or could not be read as expected. True does not promise an ISO: when none is found,
 * Canon stores 0 while the other three leave the caller's value alone.
 */
#include "imagefiles/MakerNotes.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "imagefiles/FloatToInt.h"
#include "imagefiles/tiff/TiffByteView.h"
#include "imagefiles/tiff/TiffDirectory.h"
#include "imagefiles/tiff/TiffError.h"
#include "imagefiles/tiff/TiffIO.h"
#include "imagefiles/tiff/TiffImageFile.h"
#include "imagefiles/tiff/TiffTags.h"

namespace lumora {

namespace {

// The two entry limits are plausibility tests for the byte order, not caps on the work:
// readEntryCount takes a larger count as a sign that the bytes were read the wrong way round.
constexpr uint16_t kCanonPentaxMaxEntries = 180;
constexpr uint16_t kNikonMaxEntries = 50;
// A directory entry is a 2-byte tag, a 2-byte type, a 4-byte count and a 4-byte value field, so
// the value field starts 8 bytes into the entry.
constexpr uint64_t kEntrySize = 12;
constexpr uint64_t kMinimumNoteBytes = 8;  // Nikon, Casio, Pentax need more than this

// The bytes of the Exif IFD's maker note, in the file's byte order. False
// when there is no MakerNote of type UNDEFINED with a recorded offset.
bool makerNoteView(const TiffDirectory* exif, TiffByteView& note) {
    // An offset of 0 stands for "not recorded". It is required for every vendor, although only the
    // Canon reader computes with it.
    if (!exif || exif->makerNoteOffset == 0) return false;
    const TiffTagEntry* entry = exif->getTag(tagMakerNote);
    if (!entry || entry->type != tftUndefined) return false;
    // Without an IO object the note is taken as little-endian; readers may still change the order
    // on their view.
    bool bigEndian = exif->io && exif->io->bigEndian;
    if (auto* bytes = tiffEntryValue<std::vector<char>>(entry)) {
        note = TiffByteView(bytes->data(), bytes->size(), bigEndian);
        return true;
    }
    // A value of a single byte is held as a plain char instead of a vector, so it needs its own
    // view of length 1.
    if (auto* byte = tiffEntryValue<char>(entry)) {
        note = TiffByteView(byte, 1, bigEndian);
        return true;
    }
    return false;
}

// The entry count of a directory at start. Above limit the byte order is
// flipped and the count read again; false when it is still implausible. A
// note too short for the count holds no entries.
bool readEntryCount(TiffByteView& note, uint64_t start, uint16_t limit, uint16_t& count) {
    // The view is taken by reference because a flip has to last: the entries read afterwards need
    // the same order as the count. With limit 50, a count read as 0x1400 (5120) is above it,
    // becomes 0x0014 (20) after the flip, and is accepted.
    count = 0;
    if (!note.readU16(start, count)) return true;
    if (count <= limit) return true;
    note.setBigEndian(!note.bigEndian());
    note.readU16(start, count);
    return count <= limit;
}

// Calls visit(entryOffset, entry) for the entries of the directory whose
// count is at start, in order, until visit answers false or an entry lies
// outside the note.
template <class Visit>
void scanEntries(const TiffByteView& note, uint64_t start, uint16_t count, Visit visit) {
    for (uint64_t i = 0; i < count; ++i) {
        // The entries follow the 2-byte count directly, so with start 8 the first is at byte 10
        // and the second at byte 22.
        uint64_t at = start + 2 + kEntrySize * i;
        TiffRawEntry entry;
        // A failed readEntry ends the walk quietly, so a count larger than the note can hold still
        // yields the entries that fit.
        if (!note.readEntry(at, entry) || !visit(at, entry)) return;
    }
}

std::string upperCase(const char* text, size_t maxLength) {
    // strnlen bounds the read, so a text that fills its field without a terminating zero is not
    // overrun.
    std::string result(text, strnlen(text, maxLength));
    for (char& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return result;
}

bool containsAny(const std::string& text, const char* const* names, size_t count) {
    return std::any_of(names, names + count,
                       [&](const char* name) { return text.find(name) != std::string::npos; });
}

// ---- Canon ----

int32_t canonCameraSettingsIso(uint16_t code, bool& endScan) {
    // Above 16384 the low 14 bits are the ISO itself: 16784 & 16383 gives 400. A result of 0 or
    // above 6400 returns 0 and leaves endScan false, so the scan can go on to the ShotInfo entry.
    if (code > 16384) {
        int32_t iso = code & 16383;
        endScan = iso != 0 && iso <= 6400;
        return iso <= 6400 ? iso : 0;
    }
    // Codes 16 to 20 index the table, so 18 gives 200.
    if (code >= 16 && code <= 20) {
        static const int32_t kIsoOfCode[] = {50, 100, 200, 400, 800};
        endScan = true;
        return kIsoOfCode[code - 16];
    }
    endScan = false;
    return 0;
}

// ISO from the Canon EV value of ShotInfo's base and automatic ISO.
int32_t canonShotInfoIso(int16_t base, uint16_t automatic) {
    if (base == 0) return 0;
    // The automatic part is added only if the sum stays positive; otherwise the base value is used
    // alone.
    int32_t w = base + automatic > 0 ? base + automatic : base;
    int32_t magnitude = std::abs(w);
    // The value counts thirty-seconds of a stop. It is split by magnitude and the sign is put back
    // later, so the remainder is never negative. For 172, whole is 160 and fraction is 12, which
    // becomes 10.67 and gives an ev of 5.33.
    int32_t whole = magnitude - magnitude % 32;
    float fraction = static_cast<float>(magnitude % 32);
    // Canon encodes thirds of a stop as 12 and 20 thirty-seconds.
    if (fraction == 12) fraction = 32.0f / 3;
    if (fraction == 20) fraction = 64.0f / 3;
    float ev = static_cast<float>(w < 0 ? -1 : 1) * (static_cast<float>(whole) + fraction) / 32;
    // The accepted range corresponds to ISO 25 (2^3 * 3.125) up to 204800 (2^16 * 3.125). An ev of
    // 5 gives 100, and 5.33 gives 126.
    if (ev < 3 || ev > 16) return 0;
    return roundToInt32(static_cast<float>(std::pow(2.0, static_cast<double>(ev)) * 3.125));
}

// Position of an out-of-line value inside the note: Canon offsets count
// from the start of the TIFF structure.
int64_t canonPosition(const TiffRawEntry& entry, uint32_t makerNoteOffset) {
    // Computed in 64 signed bits so that an offset pointing before the note becomes negative,
    // which the caller rejects, instead of wrapping round. A word of 1000 with the note at 900
    // gives position 100.
    return static_cast<int64_t>(entry.word) - static_cast<int64_t>(makerNoteOffset);
}

// ---- Nikon ----

enum class NikonLayout { None, Plain, Headed, EmbeddedTiff };

// The names in these lists are searched as substrings of the upper-cased model, so they must be
// upper case, and a short one covers a family: "D7" also matches D70 and D7000.
const char* const kNikonListA[] = {
    "D100",  "D200",  "D300",  "D2H",   "D2X",   "D3",    "D4",    "D5",    "D60",   "D7",
    "D80",   "D90",   "E2000", "E2100", "E2200", "E3100", "E3200", "E3500", "E3700", "E4100",
    "E4200", "E4300", "E4500", "E4600", "E4800", "E5200", "E5400", "E5600", "E5700", "E5900",
    "E7600", "E7900", "E8400", "E8700", "E8800", "AW1",   "L1",    "L2",    "L3",    "L4",
    "L5",    "L6",    "L7",    "L8",    "P1",    "P2",    "P3",    "P4",    "P5",    "P6",
    "P7",    "P8",    "P9",    "SQ",    "S01",   "S1",    "S2",    "S3",    "S4",    "S5",
    "S6",    "S7",    "S8",    "S9"};
const char* const kNikonListB[] = {"D1X",  "D1H",  "D1 ",  "E5000", "E995",
                                   "E990", "E885", "E880", "E775"};
const char* const kNikonListC[] = {"E950", "E900", "E800", "E700"};

NikonLayout nikonLayout(const CameraInfo& info, const TiffByteView& note) {
    std::string model = upperCase(info.model, sizeof(info.model) - 1);
    if (model.empty()) return NikonLayout::None;
    // List A has to be tested first because the lists overlap as substrings: "E8800" contains
    // "E880" from list B and would otherwise get the plain layout.
    if (containsAny(model, kNikonListA, std::size(kNikonListA))) return NikonLayout::EmbeddedTiff;
    bool listB = containsAny(model, kNikonListB, std::size(kNikonListB));
    // List C models return here, before the header test below, so their notes are read as headed
    // whatever their first bytes are.
    if (!listB && containsAny(model, kNikonListC, std::size(kNikonListC)))
        return NikonLayout::Headed;
    NikonLayout layout = listB ? NikonLayout::Plain : NikonLayout::None;
    // For these models the note's header is not consulted; only the name lists decide.
    if (model.find("COOLSCAN") != std::string::npos) return layout;
    static const char kNikonHeader[] = {'N', 'i', 'k', 'o', 'n', '\0'};
    // The header overrides the plain layout of list B and also covers models that are in no list.
    if (note.size() > 6 && note.matches(0, kNikonHeader, sizeof kNikonHeader))
        return NikonLayout::EmbeddedTiff;
    return layout;
}

// The plain (directory at byte 0) and headed (at byte 8) layouts give the
// ISO only.
bool readNikonDirectoryIso(TiffByteView note, NikonLayout layout, int32_t& iso) {
    // The view is a by-value parameter, so a byte order flipped by readEntryCount stays local to
    // this call.
    uint64_t start = layout == NikonLayout::Headed ? 8 : 0;
    uint16_t count = 0;
    if (!readEntryCount(note, start, kNikonMaxEntries, count)) return false;
    uint16_t wantedTag = layout == NikonLayout::Headed ? 6 : 2;
    scanEntries(note, start, count, [&](uint64_t at, const TiffRawEntry& entry) {
        if (entry.tag != wantedTag || entry.type != tftShort) return true;
        // Two SHORTs fit into the 4-byte value field, so both are read from the entry itself, at
        // bytes 8 and 10.
        uint16_t first = 0, second = 0;
        note.readU16(at + 8, first);
        note.readU16(at + 10, second);
        if (layout == NikonLayout::Plain) {
            // The plain layout keeps the ISO in the second number: {0, 400} gives 400. With any
            // other first number, or a second of 0, iso stays as it was.
            if ((first == 0 || first == 1) && second != 0) iso = second;
        } else {
            // The headed layout stores a code that indexes this table: 0 gives 80 and 5 gives 100.
            // The zeros at 1 and 3 mark codes without an ISO, which leave the output unchanged, as
            // do codes past the end.
            static const int32_t kIsoOfCode[] = {80, 0, 160, 0, 320, 100};
            if (first < std::size(kIsoOfCode) && kIsoOfCode[first] != 0) iso = kIsoOfCode[first];
        }
        return false;
    });
    return true;
}

// Returns null for a one-byte value as well, since that is held as a char; firstUndefinedByte
// handles both forms.
const std::vector<char>* undefinedBytes(const TiffDirectory& d, int tag) {
    const TiffTagEntry* entry = d.getTag(tag);
    return entry && entry->type == tftUndefined ? tiffEntryValue<std::vector<char>>(entry)
                                                : nullptr;
}

bool firstUndefinedByte(const TiffDirectory& d, int tag, uint8_t& out) {
    const TiffTagEntry* entry = d.getTag(tag);
    if (!entry || entry->type != tftUndefined) return false;
    if (auto* byte = tiffEntryValue<char>(entry)) {
        out = static_cast<uint8_t>(*byte);
        return true;
    }
    auto* bytes = tiffEntryValue<std::vector<char>>(entry);
    if (!bytes || bytes->empty()) return false;
    out = static_cast<uint8_t>((*bytes)[0]);
    return true;
}

int32_t nikonIsoTagValue(const TiffDirectory& d, const CameraInfo& info) {
    const TiffTagEntry* entry = d.getTag(2);
    if (!entry) return 0;
    std::vector<uint16_t> values;
    if (auto* single = tiffEntryValue<unsigned short>(entry)) values.push_back(*single);
    if (auto* list = tiffEntryValue<std::vector<unsigned short>>(entry)) values = *list;
    // Takes the first of at most two numbers that is neither 0 nor 1, so {0, 200} gives 200.
    // Returning 0 tells readNikonDirectory to try tag 37.
    for (size_t i = 0; i < std::min<size_t>(values.size(), 2); ++i) {
        int32_t value = static_cast<int16_t>(values[i]);
        if (value != 0 && value != 1) return value;
    }
    // The same tag may instead be of type UNDEFINED. Four leading zero bytes then mean ISO 100 on
    // models whose name contains "D300", and no value on others.
    const std::vector<char>* bytes = undefinedBytes(d, 2);
    if (bytes && bytes->size() >= 4 &&
        std::all_of(bytes->begin(), bytes->begin() + 4, [](char b) { return b == 0; })) {
        std::string model(info.model, strnlen(info.model, sizeof(info.model) - 1));
        return model.find("D300") != std::string::npos ? 100 : 0;
    }
    return 0;
}

int32_t nikonIsoInfoValue(const TiffDirectory& d) {
    uint8_t b = 0;
    if (!firstUndefinedByte(d, 37, b)) return 0;
    // The byte counts twelfths of a stop, with 60 standing for ISO 100: 60 gives 0 stops and 100,
    // 72 gives 1 stop and 200.
    float stops = static_cast<float>(b) / 12 - 5;
    return static_cast<int32_t>(std::lround(100 * std::exp2(static_cast<double>(stops))));
}

// Sharpness text of tag 6, compared whole with its trailing spaces.
bool nikonSharpnessText(const TiffDirectory& d, int32_t& sharpness) {
    auto* text = tiffEntryValue<std::string>(d.getTag(6));
    if (!text) return false;
    struct Name {
        const char* text;
        int32_t value;
    };
    static const Name kNames[] = {
        {"AUTO  ", -1}, {"NONE  ", 3}, {"LOW   ", 1}, {"NORMAL", 0}, {"HIGH  ", 2}};
    // Once the tag holds text the output is always set: an unknown text gives -1, the same as
    // "AUTO  ". Without the text, sharpness keeps its former value.
    sharpness = -1;
    for (const Name& name : kNames)
        if (*text == name.text) sharpness = name.value;
    return true;
}

void readNikonDirectory(const TiffDirectory& d, const CameraInfo& info, int32_t& iso,
                        int32_t& sharpness, int32_t& noiseReduction) {
    // Tag 2 takes precedence and tag 37 is only the fallback; if both give 0, iso is not touched.
    int32_t candidate = nikonIsoTagValue(d, info);
    if (candidate == 0) candidate = nikonIsoInfoValue(d);
    if (candidate != 0) iso = candidate;
    nikonSharpnessText(d, sharpness);
    const std::vector<char>* pictureControl = undefinedBytes(d, 35);
    // Byte 50 is read, so at least 51 bytes are needed. A level from 128 to 137 replaces the value
    // taken from the text and is stored unshifted, which keeps it distinct from the text's -1 to
    // 3.
    if (pictureControl && pictureControl->size() > 50) {
        auto level = static_cast<uint8_t>((*pictureControl)[50]);
        if (level >= 128 && level <= 137) sharpness = level;
    }
    if (auto* value = tiffEntryValue<unsigned short>(d.getTag(177)))
        if (*value == 0 || *value == 2 || *value == 4 || *value == 6) noiseReduction = *value;
}

// The embedded layout: a whole TIFF structure from byte 10 of the note.
bool readNikonEmbeddedTiff(const TiffByteView& note, const CameraInfo& info, int32_t& iso,
                           int32_t& sharpness, int32_t& noiseReduction) {
    constexpr uint64_t kTiffStart = 10;
    // A note with nothing after byte 10 counts as read, with the outputs unchanged. The upper
    // bound protects the cast to int that openMemory needs.
    if (note.size() <= kTiffStart || note.size() - kTiffStart > INT_MAX) return true;
    // A copy: the library's memory IO takes a writable block.
    std::vector<uint8_t> bytes(note.size() - kTiffStart);
    note.readBytes(kTiffStart, bytes.data(), bytes.size());
    // Declared after bytes so that it is destroyed first: the file works on that block and must
    // not outlive it.
    TiffImageFile file;
    try {
        file.openMemory(bytes.data(), static_cast<int>(bytes.size()), "r");
        if (const TiffDirectory* d = file.getDirectory(0))
            readNikonDirectory(*d, info, iso, sharpness, noiseReduction);
        // Closed inside the try so that a TiffError raised on closing also makes the read fail,
        // after which the caller discards whatever was filled in.
        file.close();
    } catch (const TiffError&) {
        return false;
    }
    return true;
}

// ---- Pentax ----

int32_t pentaxIsoOfCode(uint16_t code) {
    // Three separate code ranges each index their own table: 6 gives 100, 22 gives 4000 and 260
    // gives 100. None of the ranges contains a number from the plain list below, so the order of
    // the tests does not matter.
    if (code >= 3 && code <= 18) {
        static const int32_t kIso[] = {50,  64,  80,  100, 125, 160,  200,  250,
                                       320, 400, 500, 640, 800, 1000, 1250, 1600};
        return kIso[code - 3];
    }
    if (code >= 21 && code <= 24) {
        static const int32_t kIso[] = {3200, 4000, 5000, 6400};
        return kIso[code - 21];
    }
    if (code >= 258 && code <= 270) {
        static const int32_t kIso[] = {50,  70,  100,  140,  200,  280, 400,
                                       560, 800, 1100, 1600, 2200, 3200};
        return kIso[code - 258];
    }
    // These codes are the ISO value itself; a code that matches nothing gives 0.
    static const uint16_t kPlainIso[] = {50, 100, 125, 160, 200, 250, 320, 400, 800, 1600, 3200};
    return std::find(std::begin(kPlainIso), std::end(kPlainIso), code) != std::end(kPlainIso) ? code
                                                                                              : 0;
}

}  // namespace

bool readCanonMakerNote(const TiffDirectory* exifDirectory, int32_t& iso) {
    TiffByteView note;
    if (!makerNoteView(exifDirectory, note)) return false;
    uint16_t count = 0;
    if (!readEntryCount(note, 0, kCanonPentaxMaxEntries, count)) return false;
    uint32_t makerNoteOffset = exifDirectory->makerNoteOffset;
    // Tests only where the value starts; the reads that follow check that their own bytes lie
    // inside the note.
    auto inside = [&](int64_t p) { return p > 0 && static_cast<uint64_t>(p) < note.size(); };
    int32_t found = 0;
    scanEntries(note, 0, count, [&](uint64_t, const TiffRawEntry& entry) {
        if (entry.type != tftShort) return true;
        int64_t p = canonPosition(entry, makerNoteOffset);
        if (entry.tag == 1) {
            // The wanted number is the one at index 16, 32 bytes in, so the entry must hold at
            // least 17 values.
            if (!inside(p) || entry.count <= 16) return true;
            uint16_t code = 0;
            if (!note.readU16(static_cast<uint64_t>(p) + 32, code)) return false;
            bool endScan = false;
            found = canonCameraSettingsIso(code, endScan);
            // Without a usable ISO here the scan continues, and a later tag 4 entry may replace
            // the result.
            return !endScan;
        }
        // Index 1 holds the automatic part and index 2 the base, hence the bytes 2 and 4 and the
        // need for at least three values. The scan ends here whether or not an ISO came out.
        if (entry.tag == 4) {
            int16_t base = 0;
            uint16_t automatic = 0;
            if (inside(p) && entry.count > 2 &&
                note.readU16(static_cast<uint64_t>(p) + 2, automatic) &&
                note.readI16(static_cast<uint64_t>(p) + 4, base))
                found = canonShotInfoIso(base, automatic);
            return false;
        }
        return true;
    });
    // Overwrites the caller's value even with 0, so a caller that wants to keep an earlier ISO
    // must check the result first.
    iso = found;
    return true;
}

bool readNikonMakerNote(const CameraInfo& info, const TiffDirectory* exifDirectory, int32_t& iso,
                        int32_t& sharpness, int32_t& noiseReduction) {
    TiffByteView note;
    if (!makerNoteView(exifDirectory, note)) return false;
    NikonLayout layout = nikonLayout(info, note);
    // A short note or an unknown model is not a failure: the result is true and all three outputs
    // keep their values.
    if (note.size() <= kMinimumNoteBytes || layout == NikonLayout::None) return true;
    // Outputs are handed over only when the whole note could be read.
    int32_t foundIso = iso, foundSharpness = sharpness, foundNoiseReduction = noiseReduction;
    bool read =
        layout == NikonLayout::EmbeddedTiff
            ? readNikonEmbeddedTiff(note, info, foundIso, foundSharpness, foundNoiseReduction)
            : readNikonDirectoryIso(note, layout, foundIso);
    if (!read) return false;
    iso = foundIso;
    sharpness = foundSharpness;
    noiseReduction = foundNoiseReduction;
    return true;
}

bool readCasioMakerNote(const TiffDirectory* exifDirectory, int32_t& iso) {
    TiffByteView note;
    if (!makerNoteView(exifDirectory, note) || note.size() <= kMinimumNoteBytes) return false;
    // Replaces the file's byte order; this reader uses big-endian whatever the file uses.
    note.setBigEndian(true);
    static const char kHeader[] = {'Q', 'V', 'C', '\0'};
    // With the header the directory starts at byte 6 and the ISO tag is 0x3014; without it the
    // directory starts at byte 0 and the tag is 0x0014.
    bool headed = note.matches(0, kHeader, sizeof kHeader);
    uint64_t start = headed ? 6 : 0;
    uint16_t isoTag = headed ? 0x3014 : 0x0014;
    uint16_t count = 0;
    // No plausibility limit is applied, as the byte order is fixed; scanEntries stops at the end
    // of the note however large the count is.
    note.readU16(start, count);
    scanEntries(note, start, count, [&](uint64_t at, const TiffRawEntry& entry) {
        if (entry.tag != isoTag || entry.type != tftShort) return true;
        uint16_t first = 0, second = 0;
        note.readU16(at + 8, first);
        note.readU16(at + 10, second);
        // The first nonzero number of the pair wins; if both are 0, iso is left alone.
        if (first != 0)
            iso = first;
        else if (second != 0)
            iso = second;
        return false;
    });
    return true;
}

bool readPentaxMakerNote(const TiffDirectory* exifDirectory, int32_t& iso) {
    TiffByteView note;
    if (!makerNoteView(exifDirectory, note) || note.size() <= kMinimumNoteBytes) return false;
    static const char kHeader[] = {'A', 'O', 'C', '\0'};
    uint64_t start = 0;
    if (note.matches(0, kHeader, sizeof kHeader)) {
        start = 6;
        // After the 4-byte header come two bytes naming the byte order. If they are neither mark,
        // the file's order stays, and readEntryCount can still flip it.
        if (note.matches(4, "MM", 2)) note.setBigEndian(true);
        if (note.matches(4, "II", 2)) note.setBigEndian(false);
    }
    uint16_t count = 0;
    if (!readEntryCount(note, start, kCanonPentaxMaxEntries, count)) return false;
    scanEntries(note, start, count, [&](uint64_t at, const TiffRawEntry& entry) {
        // Either tag number is accepted, with or without the header, and the first SHORT entry
        // that matches ends the scan even when its code is unknown.
        if ((entry.tag != 0x0014 && entry.tag != 0x3014) || entry.type != tftShort) return true;
        uint16_t code = 0;
        note.readU16(at + 8, code);
        if (int32_t value = pentaxIsoOfCode(code)) iso = value;
        return false;
    });
    return true;
}

}  // namespace lumora
