#pragma once

#include <cstdint>
#include <cstdio>

namespace lumora {

// Lossless codec of the 8-bit noise-sample planes: bytes are delta coded and
// then compressed by an adaptive order-0 range coder over 256 symbols. The
// coder is carry-less: it never changes bytes already written, cutting the
// range instead when the top byte cannot be settled yet.

// Error states of the range encoder and decoder.
constexpr uint32_t kCoderOk = 0;
constexpr uint32_t kCoderBadSymbol = 1;  // symbol (encoder) or value (decoder) outside the model
constexpr uint32_t kCoderStreamEnd = 2;  // output full / input exhausted, or stdio failure

// decodeSymbol's answer for a value outside the model.
constexpr uint32_t kInvalidSymbol = 0xFFFFFFFFu;

// Frequency model over n symbols; the frequencies live in the caller's array.
// Besides a cached (symbol, cumulative frequency) pair it keeps the exact
// cumulative frequencies at three split points, so that the decoder's symbol
// search rarely walks far.
struct AdaptiveFrequencyModel {
    uint32_t* freq = nullptr;
    uint32_t total = 0;
    uint32_t increment = 0;
    uint32_t limit = 0;
    uint8_t adaptive = 0;
    uint32_t cumHalf = 0;
    uint32_t cumFiveTwentySeconds = 0;
    uint32_t cumTwoThirds = 0;
    uint32_t cachedSymbol = 0;
    uint32_t cachedCum = 0;
    uint32_t n = 0;
    uint32_t half = 0;
    uint32_t third = 0;
    uint32_t fiveTwentySeconds = 0;
    uint32_t twoThirds = 0;

    // freqArray must hold symbolCount entries; initial (or all 1 when null) is
    // copied into it. Returns true when limit or total exceed 65,536, beyond
    // which the coder's 16-bit range floor no longer covers the total.
    bool init(uint32_t symbolCount, uint32_t* freqArray, const uint32_t* initial,
              uint32_t increment, uint32_t limit, bool adaptive);

    // Sum of the frequencies of the symbols below symbol (< n); moves the
    // cache when it was the nearer starting point.
    uint32_t cumulativeFrequency(uint32_t symbol);

    // The symbol s with cum(s) <= value < cum(s) + freq[s]; value < total.
    // *cumulative receives cum(s).
    uint32_t findSymbol(uint32_t value, uint32_t* cumulative);

    // Adapts the model after symbol was coded (nothing for a static model).
    void update(uint32_t symbol);

private:
    void halveFrequencies();
    void computeSplitSums();
};

// Sum of count frequencies, four lanes at a time.
uint32_t sumFrequencies(const uint32_t* freq, uint32_t count);

// Writes to [out, out + capacity) when out is not null, else to stream.
struct RangeEncoder {
    uint32_t low = 0;
    uint32_t range = 0;
    uint32_t bytesWritten = 0;
    uint32_t error = kCoderOk;
    FILE* stream = nullptr;
    uint8_t* out = nullptr;
    uint8_t* outEnd = nullptr;

    void init(FILE* stream, uint8_t* out, uint32_t capacity);
    // 0, or -1 (error kCoderBadSymbol, nothing coded) when symbol >= model.n.
    int encodeSymbol(AdaptiveFrequencyModel& model, uint32_t symbol);
    // Writes the 4 bytes of low, most significant first.
    void flush();

private:
    void putByte(uint8_t value);
};

// Reads from [in, in + length) when in is not null, else from stream. Missing
// input bytes read as 0 (error kCoderStreamEnd). A value outside the model
// stops the decoder for good: every later decodeSymbol answers kInvalidSymbol.
struct RangeDecoder {
    uint32_t low = 0;
    uint32_t code = 0;
    uint32_t range = 0;
    uint32_t bytesRead = 0;
    uint32_t error = kCoderOk;
    FILE* stream = nullptr;
    const uint8_t* in = nullptr;
    const uint8_t* inEnd = nullptr;

    void init(FILE* stream, const uint8_t* in, uint32_t length);
    uint32_t decodeSymbol(AdaptiveFrequencyModel& model);

private:
    uint8_t nextByte();
};

// Compresses count (>= 1) bytes into dst; returns the bytes written, which
// stop at capacity (the stream is then incomplete). count < 1 writes nothing.
int32_t encodeDeltaBytes(const uint8_t* src, int64_t count, uint8_t* dst, uint32_t capacity);

// Expands exactly count bytes into dst, never reading beyond srcSize bytes.
// Returns false for a format error: an empty source or count < 1, a stream
// that decodes to a value outside the model (the rest of dst is then 0), or a
// stream shorter than its symbols need (missing bytes read as 0).
bool decodeDeltaBytes(const uint8_t* src, uint32_t srcSize, uint8_t* dst, int64_t count);

}  // namespace lumora
