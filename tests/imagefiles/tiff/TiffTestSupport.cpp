/*
 * Assembles TIFF files in memory and supplies the file and shell helpers for the tests. The
 * builder grows a single byte vector: the entry makers only return values in the chosen byte
 * order, append puts data at the end, and addDirectory stores large values before the table that
 * points at them. An offset is known only once its data is appended, so links from earlier places
 * are patched in afterwards.
 */
#include "imagefiles/tiff/TiffTestSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/TestRoot.h"

namespace lumora::tifftest {

TiffBuilder::TiffBuilder(bool bigEndian) : bigEndian(bigEndian) {
    bytes = {static_cast<uint8_t>(bigEndian ? 'M' : 'I'),
             static_cast<uint8_t>(bigEndian ? 'M' : 'I')};
    std::vector<uint8_t> magic = u16({42});
    bytes.insert(bytes.end(), magic.begin(), magic.end());
    // Bytes 4 to 7 hold the offset of the first directory and stay zero until setFirstIfd patches
    // them.
    bytes.resize(8, 0);
}

std::vector<uint8_t> TiffBuilder::u16(std::initializer_list<uint16_t> values) const {
    std::vector<uint8_t> out;
    for (uint16_t v : values) {
        uint8_t lo = v & 0xFF, hi = v >> 8;
        out.push_back(bigEndian ? hi : lo);
        out.push_back(bigEndian ? lo : hi);
    }
    return out;
}

std::vector<uint8_t> TiffBuilder::u32(std::initializer_list<uint32_t> values) const {
    std::vector<uint8_t> out;
    // 0x01020304 comes out as 01 02 03 04 in big-endian order and as 04 03 02 01 in little-endian
    // order.
    for (uint32_t v : values)
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(v >> (bigEndian ? 24 - 8 * i : 8 * i)));
    return out;
}

Entry TiffBuilder::shortEntry(uint16_t tag, std::initializer_list<uint16_t> values) const {
    return {tag, 3, static_cast<uint32_t>(values.size()), u16(values)};
}

Entry TiffBuilder::longEntry(uint16_t tag, std::initializer_list<uint32_t> values) const {
    return {tag, 4, static_cast<uint32_t>(values.size()), u32(values)};
}

Entry TiffBuilder::rationalEntry(uint16_t tag, uint32_t numerator, uint32_t denominator) const {
    // The count is 1 although there are 8 bytes, because one rational is a pair of 32-bit numbers.
    // It therefore lands out of line.
    return {tag, 5, 1, u32({numerator, denominator})};
}

Entry TiffBuilder::asciiEntry(uint16_t tag, const std::string& text) const {
    std::vector<uint8_t> data(text.begin(), text.end());
    // The terminating zero belongs to the count: "abc" has count 4 and still fits in the entry's
    // word.
    data.push_back(0);
    return {tag, 2, static_cast<uint32_t>(data.size()), data};
}

Entry TiffBuilder::bytesEntry(uint16_t tag, uint16_t type, const std::vector<uint8_t>& data) const {
    return {tag, type, static_cast<uint32_t>(data.size()), data};
}

// Can be static because the word is kept as a number; addDirectory puts it in file byte order.
Entry TiffBuilder::rawEntry(uint16_t tag, uint16_t type, uint32_t count, uint32_t word) {
    Entry entry{tag, type, count, {}};
    entry.rawWord = true;
    entry.word = word;
    return entry;
}

uint32_t TiffBuilder::append(const std::vector<uint8_t>& data) {
    // Keeps values and directories on even offsets, as TIFF asks: with 11 bytes present, one pad
    // byte makes the offset 12.
    if (bytes.size() % 2) bytes.push_back(0);
    auto offset = static_cast<uint32_t>(bytes.size());
    bytes.insert(bytes.end(), data.begin(), data.end());
    return offset;
}

uint32_t TiffBuilder::addDirectory(const std::vector<Entry>& entries, uint32_t next) {
    // The value words are settled in a first pass, since append moves the end of the file. Only
    // after that can the table go down in one piece.
    std::vector<std::vector<uint8_t>> words;
    for (const Entry& entry : entries) {
        std::vector<uint8_t> word(4, 0);
        if (entry.rawWord) {
            word = u32({entry.word});
        } else if (entry.data.size() <= 4) {
            // Short values sit at the start of the word in both byte orders, with zeros behind
            // them.
            std::copy(entry.data.begin(), entry.data.end(), word.begin());
        } else {
            word = u32({append(entry.data)});
        }
        words.push_back(word);
    }
    // Entries are written in the order given, without sorting, so the caller decides the tag
    // order.
    std::vector<uint8_t> table = u16({static_cast<uint16_t>(entries.size())});
    for (size_t i = 0; i < entries.size(); ++i) {
        std::vector<uint8_t> head = u16({entries[i].tag, entries[i].type});
        std::vector<uint8_t> count = u32({entries[i].count});
        table.insert(table.end(), head.begin(), head.end());
        table.insert(table.end(), count.begin(), count.end());
        table.insert(table.end(), words[i].begin(), words[i].end());
    }
    std::vector<uint8_t> link = u32({next});
    table.insert(table.end(), link.begin(), link.end());
    return append(table);
}

uint16_t TiffBuilder::entryCountAt(uint32_t offset) const {
    return bigEndian ? (bytes[offset] << 8 | bytes[offset + 1])
                     : (bytes[offset + 1] << 8 | bytes[offset]);
}

void TiffBuilder::setNext(uint32_t directoryOffset, uint32_t next) {
    // The link follows the 2-byte count and 12 bytes per entry: a directory at 8 with 3 entries
    // has it at 8 + 2 + 36 = 46.
    patchU32(directoryOffset + 2 + 12 * entryCountAt(directoryOffset), next);
}

void TiffBuilder::patchU32(uint32_t at, uint32_t value) {
    std::vector<uint8_t> data = u32({value});
    // Overwrites in place and never grows the vector, so all four bytes from at onward must
    // already exist.
    std::copy(data.begin(), data.end(), bytes.begin() + at);
}

std::string makeTempDir() {
    const std::filesystem::path root = lumora::testing_support::testTempRoot();
    std::filesystem::create_directories(root);
    std::string pattern = (root / "tiffXXXXXX").string();
    // mkdtemp replaces the X characters inside pattern itself, which then names the new directory.
    if (!mkdtemp(pattern.data())) return root.string();
    return pattern;
}

void removeTempDir(const std::string& dir) {
    std::error_code ignored;
    // The error_code overload does not throw on file system errors, so a failed removal cannot end
    // a test.
    std::filesystem::remove_all(dir, ignored);
}

bool haveTool(const char* path) {
    return access(path, X_OK) == 0;
}

bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::vector<uint8_t> commandOutput(const std::string& command) {
    std::vector<uint8_t> out;
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    // An empty result can mean that the pipe did not open or that the command printed nothing.
    if (!pipe) return out;
    uint8_t buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.insert(out.end(), buffer, buffer + got);
    pclose(pipe);
    return out;
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
}

}  // namespace lumora::tifftest
