#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

namespace lumora {

// TIFF 6.0 field types.
enum TiffFieldType : uint16_t {
    tftByte = 1,
    tftAscii = 2,
    tftShort = 3,
    tftLong = 4,
    tftRational = 5,
    tftSByte = 6,
    tftUndefined = 7,
    tftSShort = 8,
    tftSLong = 9,
    tftSRational = 10,
    tftFloat = 11,
    tftDouble = 12,
};

// Abstract tag value of a directory.
class TiffTagEntry {
public:
    TiffTagEntry(int32_t tag, uint16_t type, uint32_t count) : tag(tag), type(type), count(count) {}
    virtual ~TiffTagEntry() = default;
    // A new entry of the same class with the same tag, type, count and value.
    virtual std::unique_ptr<TiffTagEntry> clone() const = 0;
    // "{tag,type,count,(value)}"; lists as "[a,b]", 8-bit values as numbers.
    virtual void print(std::ostream& out) const = 0;

    int32_t tag;
    uint16_t type;
    uint32_t count;
};

namespace tiffprint {

template <class T>
void printValue(std::ostream& out, const T& value) {
    if constexpr (std::is_same_v<T, unsigned char> || std::is_same_v<T, char>)
        out << static_cast<int>(value);
    else
        out << value;
}

template <class T>
void printValue(std::ostream& out, const std::vector<T>& values) {
    out << '[';
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) out << ',';
        printValue(out, values[i]);
    }
    out << ']';
}

}  // namespace tiffprint

// A tag value of type T: one number, a text, or a list of numbers.
template <class T>
class TiffTagEntryT : public TiffTagEntry {
public:
    TiffTagEntryT(int32_t tag, uint16_t type, uint32_t count, T value)
        : TiffTagEntry(tag, type, count), value(std::move(value)) {}

    std::unique_ptr<TiffTagEntry> clone() const override {
        return std::make_unique<TiffTagEntryT<T>>(tag, type, count, value);
    }

    void print(std::ostream& out) const override {
        out << '{' << tag << ',' << type << ',' << count << ",(";
        tiffprint::printValue(out, value);
        out << ")}";
    }

    T value;
};

// The value of an entry when it is exactly the instance TiffTagEntryT<T>,
// else null (an entry of another kind counts as absent).
template <class T>
const T* tiffEntryValue(const TiffTagEntry* entry) {
    auto* typed = dynamic_cast<const TiffTagEntryT<T>*>(entry);
    return typed ? &typed->value : nullptr;
}

// The values of an entry that holds one unsigned 32-bit number or a list of
// them (the form of sub-IFD offsets); false for any other kind.
inline bool tiffLongValues(const TiffTagEntry& entry, std::vector<uint32_t>& out) {
    if (auto* single = tiffEntryValue<unsigned int>(&entry)) {
        out.assign(1, *single);
        return true;
    }
    if (auto* list = tiffEntryValue<std::vector<unsigned int>>(&entry)) {
        out.assign(list->begin(), list->end());
        return true;
    }
    return false;
}

}  // namespace lumora
