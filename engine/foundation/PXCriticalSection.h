#pragma once

#include <cstdint>

namespace lumora {

// Non-recursive spin lock that yields between attempts. Guards only short
// critical sections.
class PXCriticalSection {
public:
    PXCriticalSection() = default;
    ~PXCriticalSection();
    PXCriticalSection(const PXCriticalSection&) = delete;
    PXCriticalSection& operator=(const PXCriticalSection&) = delete;

    void lock();
    void unlock();

private:
    int64_t counter_ = 0;
};

// Recursive spin lock with an owner and an optional time-out.
class PXCriticalSectionChecked {
public:
    PXCriticalSectionChecked() = default;
    ~PXCriticalSectionChecked();
    PXCriticalSectionChecked(const PXCriticalSectionChecked&) = delete;
    PXCriticalSectionChecked& operator=(const PXCriticalSectionChecked&) = delete;

    void lock();
    bool tryLockFor(int64_t milliseconds);
    void unlock();

private:
    int64_t counter_ = 0;
    int64_t owner_ = 0;
    int64_t depth_ = 0;
};

}  // namespace lumora
