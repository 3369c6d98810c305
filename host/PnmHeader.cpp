#include "host/PnmHeader.h"

#include <cstring>

namespace lumora {

namespace {

bool isBlank(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Whether `length` bytes at `text` are `other`, whole: a NUL byte read into
// a word is one of its bytes, never its end.
bool same(const char* text, size_t length, const char* other) {
    return length == std::strlen(other) && std::memcmp(text, other, length) == 0;
}

struct Word {
    char text[kLongestPnmWord + 1] = {};
    size_t length = 0;
    // Whether a line ended between the word before and this one, and the
    // blanks between them on this word's line.
    bool startsLine = false;
    char gap[kLongestPnmWord + 1] = {};
    size_t gapLength = 0;

    bool is(const char* other) const { return same(text, length, other); }
};

// Reads a header's words, byte by byte, within the bounds of a header.
class HeaderReader {
public:
    explicit HeaderReader(std::FILE* file) : file_(file) {}

    // The next word, after blanks and comments; false at the end of the
    // file, at a failed read, and where the word or the header grows past
    // its bound.
    bool word(Word& word) {
        word.length = 0;
        int c = next();
        while (c != EOF) {
            if (c == '#') {
                while (c != EOF && c != '\n') c = next();
                if (c == EOF) break;
            }
            if (!isBlank(c)) break;
            noteBlank(c);
            c = next();
        }
        word.startsLine = lineEnded_;
        std::memcpy(word.gap, gap_, gapLength_);
        word.gapLength = gapLength_;
        lineEnded_ = false;
        gapLength_ = 0;
        while (c != EOF && !isBlank(c)) {
            if (word.length == kLongestPnmWord) {
                wordTooLong_ = true;
                return false;
            }
            word.text[word.length++] = char(c);
            c = next();
        }
        if (c != EOF) noteBlank(c);
        return word.length > 0;
    }

    bool number(int64_t& value) {
        Word digits;
        if (!word(digits) || digits.length > 9) return false;
        value = 0;
        for (size_t i = 0; i < digits.length; ++i) {
            if (digits.text[i] < '0' || digits.text[i] > '9') return false;
            value = value * 10 + (digits.text[i] - '0');
        }
        return true;
    }

    bool brokeABound() const { return wordTooLong_ || headerTooLong_; }

    // Which bound the header broke, after its generic fault.
    std::string boundBroken() const {
        if (wordTooLong_) {
            return ": a word of more than " + std::to_string(kLongestPnmWord) + " characters";
        }
        if (headerTooLong_) {
            return ": no end within its first " + std::to_string(kLongestPnmHeader) + " bytes";
        }
        return {};
    }

private:
    int next() {
        if (read_ == kLongestPnmHeader) {
            headerTooLong_ = true;
            return EOF;
        }
        ++read_;
        return std::getc(file_);
    }

    // A line's end forgets the blanks before it. Blanks past the buffer are
    // not kept: a gap that fills it is too long for a tuple type already.
    void noteBlank(int c) {
        if (c == '\n') {
            lineEnded_ = true;
            gapLength_ = 0;
        } else if (gapLength_ < kLongestPnmWord + 1) {
            gap_[gapLength_++] = char(c);
        }
    }

    std::FILE* file_;
    int64_t read_ = 0;
    bool wordTooLong_ = false;
    bool headerTooLong_ = false;
    bool lineEnded_ = false;
    char gap_[kLongestPnmWord + 1] = {};
    size_t gapLength_ = 0;
};

// A PAM's tuple type: the rest of each TUPLTYPE line, trimmed, the lines
// joined by a blank.
struct TupleType {
    char text[kLongestPnmWord] = {};
    size_t length = 0;
    bool given = false;
    bool tooLong = false;

    bool append(const char* bytes, size_t count) {
        if (count > kLongestPnmWord - length) {
            tooLong = true;
            return false;
        }
        std::memcpy(text + length, bytes, count);
        length += count;
        return true;
    }

    // The kinds the frame readers take: their samples are red, green and
    // blue, then perhaps alpha, which the readers drop.
    bool taken() const { return same(text, length, "RGB") || same(text, length, "RGB_ALPHA"); }

    // The tuple type as a message shows it: bytes outside ' '..'~' as \xNN.
    std::string shown() const {
        std::string shown;
        for (size_t i = 0; i < length; ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            if (c >= ' ' && c <= '~') {
                shown += char(c);
            } else {
                static const char kDigits[] = "0123456789ABCDEF";
                shown += {'\\', 'x', kDigits[c >> 4], kDigits[c & 15]};
            }
        }
        return shown;
    }
};

bool isPamKey(const Word& word) {
    return word.is("ENDHDR") || word.is("TUPLTYPE") || word.is("WIDTH") || word.is("HEIGHT") ||
           word.is("DEPTH") || word.is("MAXVAL");
}

// The words of a TUPLTYPE line, into `type`; `next` holds the word after
// them. A header that puts its fields on one line has the next key end the
// tuple type, and a first word on the next line is the tuple type's, as the
// readers have always taken both. False when there is no word of the tuple
// type, no word after it, or too many.
bool readTupleType(HeaderReader& reader, TupleType& type, Word& next) {
    bool first = true;
    while (reader.word(next)) {
        if (isPamKey(next) || (!first && next.startsLine)) return !first;
        const bool joined =
            first ? !type.given || type.append(" ", 1) : type.append(next.gap, next.gapLength);
        if (!joined || !type.append(next.text, next.length)) return false;
        type.given = true;
        first = false;
    }
    return false;
}

bool readPamFields(HeaderReader& reader, PnmHeader& header, TupleType& type) {
    Word key;
    bool read = reader.word(key);
    while (read) {
        if (key.is("ENDHDR")) return true;
        if (key.is("TUPLTYPE")) {
            read = readTupleType(reader, type, key);
            continue;
        }
        int64_t* field = key.is("WIDTH")    ? &header.width
                         : key.is("HEIGHT") ? &header.height
                         : key.is("DEPTH")  ? &header.depth
                         : key.is("MAXVAL") ? &header.maxval
                                            : nullptr;
        if (field == nullptr || !reader.number(*field)) return false;
        read = reader.word(key);
    }
    return false;
}

bool sane(const PnmHeader& header) {
    return header.width > 0 && header.height > 0 && header.maxval > 0 && header.maxval <= 65535 &&
           (header.depth == 3 || header.depth == 4) &&
           header.width * header.height <= (int64_t(1) << 28);
}

}  // namespace

bool readPnmHeader(std::FILE* file, PnmHeader& header, std::string& error) {
    HeaderReader reader(file);
    Word magic;
    if (!reader.word(magic)) {
        error = reader.brokeABound() ? "not a PPM or PAM file" : "empty file";
        return false;
    }
    if (!magic.is("P6") && !magic.is("P7")) {
        error = "not a PPM or PAM file";
        return false;
    }
    TupleType type;
    const bool read = magic.is("P6")
                          ? reader.number(header.width) && reader.number(header.height) &&
                                reader.number(header.maxval)
                          : readPamFields(reader, header, type);
    // Another kind of samples read as RGB would give frames of wrong colours.
    if (read && type.given && !type.taken()) {
        error = "unsupported PAM tuple type \"" + type.shown() + "\": not RGB or RGB_ALPHA";
        return false;
    }
    if (read && sane(header)) return true;
    error = "unsupported or damaged header" +
            (type.tooLong
                 ? ": a tuple type of more than " + std::to_string(kLongestPnmWord) + " characters"
                 : reader.boundBroken());
    return false;
}

}  // namespace lumora
