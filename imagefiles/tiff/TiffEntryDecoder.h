#pragma once

#include <cstdint>
#include <memory>

#include "imagefiles/tiff/TiffByteView.h"
#include "imagefiles/tiff/TiffTagEntry.h"

namespace lumora {

class TiffIO;

// Bytes per value of a field type (a rational counts 8); 0 outside 1..12.
uint32_t tiffFieldSize(uint16_t type);

// True when count values of the type lie in the value/offset word itself.
bool tiffValuesInWord(uint16_t type, uint32_t count);

// Turns one raw directory entry into its typed value, reading values that lie
// outside the word from the file. Null for a field type outside 1..12 and for
// ASCII with a count of 0. Values that do not lie wholly inside the file's
// data, or that would take more than readBudget bytes, raise 4002 before
// anything is allocated for them; the bytes read are taken off readBudget.
std::unique_ptr<TiffTagEntry> decodeTiffEntry(const TiffRawEntry& raw, TiffIO& io,
                                              uint64_t& readBudget);

}  // namespace lumora
