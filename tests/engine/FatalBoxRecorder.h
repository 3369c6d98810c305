#pragma once

#include <string>
#include <vector>

#include "platform/FatalMessageBox.h"

namespace lumora {

// Captures the fatal message boxes shown during its life instead of showing them.
class FatalBoxRecorder {
public:
    FatalBoxRecorder() : previous_(setFatalMessageBoxHandler(&record)) { texts().clear(); }
    ~FatalBoxRecorder() { setFatalMessageBoxHandler(previous_); }
    FatalBoxRecorder(const FatalBoxRecorder&) = delete;
    FatalBoxRecorder& operator=(const FatalBoxRecorder&) = delete;

    // Each box as its caption, a line break and its text.
    const std::vector<std::string>& boxes() const { return texts(); }

private:
    static std::vector<std::string>& texts() {
        static std::vector<std::string> recorded;
        return recorded;
    }
    static void record(const char* caption, const char* text) {
        texts().push_back(std::string(caption) + "\n" + text);
    }

    FatalMessageBoxHandler previous_;
};

}  // namespace lumora
