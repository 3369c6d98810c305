#include "engine/NoiseSampleCodec.h"

#include <cstring>

namespace lumora {

namespace {

constexpr uint32_t kTop = 1u << 24;
constexpr uint32_t kBottom = 1u << 16;

// Model of the delta-coded planes.
constexpr uint32_t kDeltaSymbols = 256;
constexpr uint32_t kDeltaIncrement = 4;
constexpr uint32_t kDeltaLimit = 0xFFFF;

// True when the top byte of low can be shifted out. When the interval still
// straddles a top-byte boundary but has become small, the range is cut back
// to that boundary so that no carry can ever reach bytes already written.
bool topByteSettled(uint32_t low, uint32_t& range) {
    if ((low ^ (low + range)) < kTop) return true;
    if (range >= kBottom) return false;
    range = (0u - low) & (kBottom - 1);
    return true;
}

uint32_t sumOfFour(const uint32_t* f) {
    return f[0] + f[1] + f[2] + f[3];
}

}  // namespace

uint32_t sumFrequencies(const uint32_t* freq, uint32_t count) {
    uint32_t lanes[4] = {0, 0, 0, 0};
    uint32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        lanes[0] += freq[i];
        lanes[1] += freq[i + 1];
        lanes[2] += freq[i + 2];
        lanes[3] += freq[i + 3];
    }
    uint32_t sum = lanes[0] + lanes[1] + lanes[2] + lanes[3];
    for (; i < count; ++i) sum += freq[i];
    return sum;
}

// ---- AdaptiveFrequencyModel ----

bool AdaptiveFrequencyModel::init(uint32_t symbolCount, uint32_t* freqArray,
                                  const uint32_t* initial, uint32_t increment_, uint32_t limit_,
                                  bool adaptive_) {
    freq = freqArray;
    n = symbolCount;
    increment = increment_;
    limit = limit_;
    adaptive = adaptive_ ? 1 : 0;
    half = n / 2;
    third = n / 3;
    fiveTwentySeconds = uint32_t(uint64_t(n) * 5 / 22);
    twoThirds = uint32_t(uint64_t(n) * 2 / 3);
    uint64_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) {
        freq[i] = initial != nullptr ? initial[i] : 1;
        sum += freq[i];
    }
    total = uint32_t(sum);
    computeSplitSums();
    cachedSymbol = 0;
    cachedCum = 0;
    return limit > 65536 || sum > 65536;
}

void AdaptiveFrequencyModel::computeSplitSums() {
    cumFiveTwentySeconds = sumFrequencies(freq, fiveTwentySeconds);
    cumHalf = sumFrequencies(freq, half);
    cumTwoThirds = sumFrequencies(freq, twoThirds);
}

uint32_t AdaptiveFrequencyModel::cumulativeFrequency(uint32_t symbol) {
    if (symbol < cachedSymbol) {
        if (cachedSymbol < 2 * uint64_t(symbol)) {
            cachedCum -= sumFrequencies(freq + symbol, cachedSymbol - symbol);
            cachedSymbol = symbol;
            return cachedCum;
        }
        return sumFrequencies(freq, symbol);
    }
    if (symbol - cachedSymbol < n - symbol) {
        cachedCum += sumFrequencies(freq + cachedSymbol, symbol - cachedSymbol);
        cachedSymbol = symbol;
        return cachedCum;
    }
    return total - sumFrequencies(freq + symbol, n - symbol);
}

uint32_t AdaptiveFrequencyModel::findSymbol(uint32_t value, uint32_t* cumulative) {
    // Tightest bracket [lo, hi) with cum(lo) <= value < cum(hi) among the
    // symbols whose cumulative frequency is known.
    uint32_t lo = 0, loCum = 0, hi = n, hiCum = total;
    auto narrow = [&](uint32_t symbol, uint32_t cum) {
        if (cum <= value) {
            if (symbol > lo) lo = symbol, loCum = cum;
        } else if (symbol < hi) {
            hi = symbol, hiCum = cum;
        }
    };
    narrow(fiveTwentySeconds, cumFiveTwentySeconds);
    narrow(half, cumHalf);
    narrow(twoThirds, cumTwoThirds);
    narrow(cachedSymbol, cachedCum);

    uint32_t s, c;
    if (value - loCum <= hiCum - value) {
        s = lo, c = loCum;
        while (hi - s >= 4 && c + sumOfFour(freq + s) <= value) c += sumOfFour(freq + s), s += 4;
        while (s + 1 < hi && c + freq[s] <= value) c += freq[s++];
    } else {
        s = hi, c = hiCum;
        while (s - lo >= 4 && c - sumOfFour(freq + s - 4) > value)
            c -= sumOfFour(freq + s - 4), s -= 4;
        do {
            c -= freq[--s];
        } while (c > value && s > lo);
    }
    cachedSymbol = s;
    cachedCum = c;
    *cumulative = c;
    return s;
}

void AdaptiveFrequencyModel::update(uint32_t symbol) {
    if (adaptive == 0) return;
    freq[symbol] += increment;
    if (uint64_t(total) + increment > limit) {
        halveFrequencies();
        return;
    }
    total += increment;
    // Every known cumulative frequency above the symbol grows with it.
    if (symbol < cachedSymbol) cachedCum += increment;
    if (symbol < fiveTwentySeconds) cumFiveTwentySeconds += increment;
    if (symbol < half) cumHalf += increment;
    if (symbol < twoThirds) cumTwoThirds += increment;
}

void AdaptiveFrequencyModel::halveFrequencies() {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) {
        freq[i] -= freq[i] / 2;  // rounds up, so no frequency reaches 0
        sum += freq[i];
    }
    total = sum;
    cachedSymbol = 0;
    cachedCum = 0;
    computeSplitSums();
}

// ---- RangeEncoder ----

void RangeEncoder::init(FILE* stream_, uint8_t* out_, uint32_t capacity) {
    low = 0;
    range = 0xFFFFFFFFu;
    bytesWritten = 0;
    error = kCoderOk;
    stream = stream_;
    out = out_;
    outEnd = out_ != nullptr ? out_ + capacity : nullptr;
}

int RangeEncoder::encodeSymbol(AdaptiveFrequencyModel& model, uint32_t symbol) {
    const uint32_t step = model.total != 0 ? range / model.total : 0;
    // A zero frequency or step would leave an empty interval behind.
    if (symbol >= model.n || model.freq[symbol] == 0 || step == 0) {
        error = kCoderBadSymbol;
        return -1;
    }
    low += model.cumulativeFrequency(symbol) * step;
    range = step * model.freq[symbol];
    while (topByteSettled(low, range)) {
        putByte(uint8_t(low >> 24));
        low <<= 8;
        range <<= 8;
    }
    model.update(symbol);
    return 0;
}

void RangeEncoder::flush() {
    for (int shift = 24; shift >= 0; shift -= 8) putByte(uint8_t(low >> shift));
}

void RangeEncoder::putByte(uint8_t value) {
    if (out != nullptr) {
        if (out < outEnd) {
            *out++ = value;
            ++bytesWritten;
            return;
        }
    } else if (stream != nullptr && std::fputc(value, stream) != EOF) {
        ++bytesWritten;
        return;
    }
    error = kCoderStreamEnd;
}

// ---- RangeDecoder ----

void RangeDecoder::init(FILE* stream_, const uint8_t* in_, uint32_t length) {
    low = 0;
    range = 0xFFFFFFFFu;
    bytesRead = 0;
    error = kCoderOk;
    stream = stream_;
    in = in_;
    inEnd = in_ != nullptr ? in_ + length : nullptr;
    code = 0;
    for (int i = 0; i < 4; ++i) code = (code << 8) | nextByte();
}

uint32_t RangeDecoder::decodeSymbol(AdaptiveFrequencyModel& model) {
    // Once a value fell outside the model the state means nothing any more;
    // going on would shrink the range towards a division by zero.
    if (error == kCoderBadSymbol) return kInvalidSymbol;
    const uint32_t step = model.total != 0 ? range / model.total : 0;
    const uint32_t value = step != 0 ? (code - low) / step : kInvalidSymbol;
    if (value >= model.total) {
        error = kCoderBadSymbol;
        return kInvalidSymbol;
    }
    uint32_t cum = 0;
    const uint32_t symbol = model.findSymbol(value, &cum);
    low += cum * step;
    range = step * model.freq[symbol];
    while (topByteSettled(low, range)) {
        code = (code << 8) | nextByte();
        low <<= 8;
        range <<= 8;
    }
    model.update(symbol);
    return symbol;
}

uint8_t RangeDecoder::nextByte() {
    if (in != nullptr) {
        if (in < inEnd) {
            ++bytesRead;
            return *in++;
        }
    } else if (stream != nullptr) {
        const int c = std::fgetc(stream);
        if (c != EOF) {
            ++bytesRead;
            return uint8_t(c);
        }
    }
    if (error == kCoderOk) error = kCoderStreamEnd;
    return 0;
}

// ---- Delta coding ----

int32_t encodeDeltaBytes(const uint8_t* src, int64_t count, uint8_t* dst, uint32_t capacity) {
    if (count < 1) return 0;
    uint32_t freq[kDeltaSymbols];
    AdaptiveFrequencyModel model;
    model.init(kDeltaSymbols, freq, nullptr, kDeltaIncrement, kDeltaLimit, true);
    RangeEncoder encoder;
    encoder.init(nullptr, dst, capacity);
    uint8_t previous = 0;
    for (int64_t i = 0; i < count; ++i) {
        encoder.encodeSymbol(model, uint8_t(src[i] - previous));
        previous = src[i];
    }
    encoder.flush();
    return int32_t(encoder.bytesWritten);
}

bool decodeDeltaBytes(const uint8_t* src, uint32_t srcSize, uint8_t* dst, int64_t count) {
    if (count < 1) return false;
    if (src == nullptr || srcSize == 0) {
        std::memset(dst, 0, size_t(count));
        return false;
    }
    uint32_t freq[kDeltaSymbols];
    AdaptiveFrequencyModel model;
    model.init(kDeltaSymbols, freq, nullptr, kDeltaIncrement, kDeltaLimit, true);
    RangeDecoder decoder;
    decoder.init(nullptr, src, srcSize);
    uint8_t previous = 0;
    for (int64_t i = 0; i < count; ++i) {
        const uint32_t symbol = decoder.decodeSymbol(model);
        if (symbol == kInvalidSymbol) {
            std::memset(dst + i, 0, size_t(count - i));
            return false;
        }
        previous = uint8_t(symbol + previous);
        dst[i] = previous;
    }
    return decoder.error == kCoderOk;
}

}  // namespace lumora
