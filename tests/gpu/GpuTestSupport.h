#pragma once

#include <stdio.h>
#include <unistd.h>

#include <string>

#include "gpu/GPUApi.h"
#include "gpu/GPUError.h"
#include "gpu/GpuApiPair.h"
#include "platform/ErrorConsole.h"

namespace lumora {

// Sends GPU error reports into a text for the scope, as a detection does.
class CapturedReports {
public:
    CapturedReports() : previous_(gpuDetectionLogTarget()) { setGpuDetectionLogTarget(&text); }
    ~CapturedReports() { setGpuDetectionLogTarget(previous_); }
    CapturedReports(const CapturedReports&) = delete;
    CapturedReports& operator=(const CapturedReports&) = delete;

    std::string text;

private:
    std::string* previous_;
};

// Redirects the error-log console into a temporary file for the scope.
class CapturedErrorLog {
public:
    CapturedErrorLog() : file_(tmpfile()) { previous_ = setErrorConsoleDescriptor(fileno(file_)); }
    ~CapturedErrorLog() {
        setErrorConsoleDescriptor(previous_);
        fclose(file_);
    }
    CapturedErrorLog(const CapturedErrorLog&) = delete;
    CapturedErrorLog& operator=(const CapturedErrorLog&) = delete;

    std::string text() {
        std::string all;
        char buffer[4096];
        const off_t size = lseek(fileno(file_), 0, SEEK_END);
        for (off_t at = 0; at < size;) {
            const ssize_t got = pread(fileno(file_), buffer, sizeof buffer, at);
            if (got <= 0) break;
            all.append(buffer, size_t(got));
            at += got;
        }
        return all;
    }

private:
    FILE* file_;
    int previous_;
};

// Installs an interface in GpuApiPair for the scope, restoring the old entry.
class ScopedApiEntry {
public:
    ScopedApiEntry(int index, GPUApi* api) : index_(index), previous_(GpuApiPair[index]) {
        GpuApiPair[index] = api;
    }
    ~ScopedApiEntry() { GpuApiPair[index_] = previous_; }
    ScopedApiEntry(const ScopedApiEntry&) = delete;
    ScopedApiEntry& operator=(const ScopedApiEntry&) = delete;

private:
    int index_;
    GPUApi* previous_;
};

}  // namespace lumora
