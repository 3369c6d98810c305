#pragma once

#include <cstdint>

namespace lumora {

// Running-key byte scrambler of the profile format. Each field is scrambled
// on its own, starting from the file's key byte; the key advances with every
// plain byte: stored = plain XOR k, then k = k + plain + scrambleAddend.
//
// Both constants are frozen: every profile file and every host project
// already written depends on them, and any other value reads those back as
// garbage.
constexpr uint8_t scrambleAddend = 0x3B;
// Key of host parameter blocks, and of files whose random key byte came out 0.
constexpr uint8_t fixedScrambleKey = 0xA7;

// Key 0 leaves the bytes plain (tested once, on the starting key).
void scrambleBytes(uint8_t* bytes, int64_t count, uint8_t key);
void unscrambleBytes(uint8_t* bytes, int64_t count, uint8_t key);

}  // namespace lumora
