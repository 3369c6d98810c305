#pragma once

// Reads what a driver would find in a cubin: its global functions and data
// objects with their sizes, and its sections.

#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumora::test {

// The parts of a cubin the checks need.
struct Cubin {
    std::map<std::string, uint64_t> functions;  // global FUNC symbols and their sizes
    std::map<std::string, uint64_t> objects;    // OBJECT symbols and their sizes
    std::map<std::string, std::vector<uint8_t>> sections;
    std::map<std::string, uint32_t> sectionInfo;  // sh_info per section name
    std::map<std::string, uint64_t> sectionSize;
};

template <class T>
T readAt(const std::vector<uint8_t>& d, size_t at) {
    T v;
    if (at + sizeof(T) > d.size()) throw std::runtime_error("truncated ELF");
    std::memcpy(&v, d.data() + at, sizeof(T));
    return v;
}

inline std::string stringAt(const std::vector<uint8_t>& d, size_t at) {
    std::string s;
    while (at < d.size() && d[at] != 0) s += char(d[at++]);
    return s;
}

// Throws std::runtime_error for bytes that are no 64-bit ELF file.
inline Cubin parseCubin(const std::vector<uint8_t>& d) {
    if (d.size() < 64 ||
        std::memcmp(d.data(),
                    "\x7f"
                    "ELF",
                    4) != 0 ||
        d[4] != 2)
        throw std::runtime_error("not a 64-bit ELF file");
    const uint64_t shoff = readAt<uint64_t>(d, 0x28);
    const uint16_t shentsize = readAt<uint16_t>(d, 0x3A), shnum = readAt<uint16_t>(d, 0x3C),
                   shstrndx = readAt<uint16_t>(d, 0x3E);
    struct Section {
        uint32_t name, type;
        uint64_t offset, size;
        uint32_t link, info;
    };
    std::vector<Section> sections;
    for (int i = 0; i < shnum; ++i) {
        const size_t at = shoff + size_t(i) * shentsize;
        sections.push_back({readAt<uint32_t>(d, at), readAt<uint32_t>(d, at + 4),
                            readAt<uint64_t>(d, at + 0x18), readAt<uint64_t>(d, at + 0x20),
                            readAt<uint32_t>(d, at + 0x28), readAt<uint32_t>(d, at + 0x2C)});
    }
    Cubin cubin;
    const uint64_t names = sections.at(shstrndx).offset;
    for (const Section& s : sections) {
        const std::string name = stringAt(d, names + s.name);
        cubin.sectionInfo[name] = s.info;
        cubin.sectionSize[name] = s.size;
        if (s.type != 8 /* SHT_NOBITS */ && s.offset + s.size <= d.size())
            cubin.sections[name] =
                std::vector<uint8_t>(d.begin() + s.offset, d.begin() + s.offset + s.size);
        if (s.type != 2 /* SHT_SYMTAB */) continue;
        const uint64_t strings = sections.at(s.link).offset;
        for (uint64_t at = s.offset; at + 24 <= s.offset + s.size; at += 24) {
            const std::string symbol = stringAt(d, strings + readAt<uint32_t>(d, at));
            const uint8_t info = readAt<uint8_t>(d, at + 4);
            const uint64_t size = readAt<uint64_t>(d, at + 16);
            if ((info & 0xF) == 2 && (info >> 4) == 1) cubin.functions[symbol] = size;
            if ((info & 0xF) == 1) cubin.objects[symbol] = size;
        }
    }
    return cubin;
}

}  // namespace lumora::test
