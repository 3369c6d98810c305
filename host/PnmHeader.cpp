#include "host/PnmHeader.h"

#include <cstring>

namespace lumora {

namespace {

bool isBlank(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

struct Word {
    char text[kLongestPnmWord + 1] = {};
    size_t length = 0;

    bool is(const char* other) const { return std::strcmp(text, other) == 0; }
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
            } else if (!isBlank(c)) {
                break;
            }
            c = next();
        }
        while (c != EOF && !isBlank(c)) {
            if (word.length == kLongestPnmWord) {
                wordTooLong_ = true;
                return false;
            }
            word.text[word.length++] = char(c);
            c = next();
        }
        word.text[word.length] = '\0';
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

    std::FILE* file_;
    int64_t read_ = 0;
    bool wordTooLong_ = false;
    bool headerTooLong_ = false;
};

bool readPamFields(HeaderReader& reader, PnmHeader& header) {
    Word key;
    while (reader.word(key)) {
        if (key.is("ENDHDR")) return true;
        if (key.is("TUPLTYPE")) {
            Word type;
            if (!reader.word(type)) return false;
            continue;
        }
        int64_t* field = key.is("WIDTH")    ? &header.width
                         : key.is("HEIGHT") ? &header.height
                         : key.is("DEPTH")  ? &header.depth
                         : key.is("MAXVAL") ? &header.maxval
                                            : nullptr;
        if (field == nullptr || !reader.number(*field)) return false;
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
    const bool read = magic.is("P6")
                          ? reader.number(header.width) && reader.number(header.height) &&
                                reader.number(header.maxval)
                          : readPamFields(reader, header);
    if (read && sane(header)) return true;
    error = "unsupported or damaged header" + reader.boundBroken();
    return false;
}

}  // namespace lumora
