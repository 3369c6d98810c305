#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumora::tifftest {

// One directory entry for TiffBuilder: values as file-order bytes (placed in
// the word or out of line by size), or a raw word for crafted entries.
struct Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    std::vector<uint8_t> data;
    bool rawWord = false;
    uint32_t word = 0;
};

// Builds TIFF bytes by hand in either byte order, for layouts (broken ones
// included) that no tool writes.
class TiffBuilder {
public:
    explicit TiffBuilder(bool bigEndian);

    std::vector<uint8_t> u16(std::initializer_list<uint16_t> values) const;
    std::vector<uint8_t> u32(std::initializer_list<uint32_t> values) const;

    Entry shortEntry(uint16_t tag, std::initializer_list<uint16_t> values) const;
    Entry longEntry(uint16_t tag, std::initializer_list<uint32_t> values) const;
    Entry rationalEntry(uint16_t tag, uint32_t numerator, uint32_t denominator) const;
    Entry asciiEntry(uint16_t tag, const std::string& text) const;
    Entry bytesEntry(uint16_t tag, uint16_t type, const std::vector<uint8_t>& bytes) const;
    static Entry rawEntry(uint16_t tag, uint16_t type, uint32_t count, uint32_t word);

    // Appends bytes at an even offset and returns that offset.
    uint32_t append(const std::vector<uint8_t>& data);
    // Appends a directory (its out-of-line values first) and returns its offset.
    uint32_t addDirectory(const std::vector<Entry>& entries, uint32_t next = 0);
    void setFirstIfd(uint32_t offset) { patchU32(4, offset); }
    void setNext(uint32_t directoryOffset, uint32_t next);
    void patchU32(uint32_t at, uint32_t value);

    bool bigEndian;
    std::vector<uint8_t> bytes;

private:
    uint16_t entryCountAt(uint32_t directoryOffset) const;
};

// A fresh directory for test files under LUMORA_TEST_TMP (else under the
// system temp dir); removed again by removeTempDir.
std::string makeTempDir();
void removeTempDir(const std::string& dir);

bool haveTool(const char* path);
// Runs a shell command; true when it exits with 0.
bool run(const std::string& command);
// Standard output of a command.
std::vector<uint8_t> commandOutput(const std::string& command);
std::vector<uint8_t> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace lumora::tifftest
