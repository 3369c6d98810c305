#pragma once

#include "platform/PlatformThread.h"

namespace lumora {

// Base of every engine worker thread. The operating-system thread is created
// suspended at the creator's priority and calls run() only after start(), so
// the creator can fill in the derived object first. Deleted through this base.
//
// A started thread must be joined before the derived object is destroyed:
// the destructor here joins as a last resort, but by then the derived part
// that run() uses is already gone. A thread never started ends without
// calling run().
class PXThread {
public:
    PXThread();
    virtual ~PXThread();
    PXThread(const PXThread&) = delete;
    PXThread& operator=(const PXThread&) = delete;

    // False when the system could not make the thread: start() and join()
    // then do nothing and run() is never called.
    bool created() const { return thread_.valid(); }

    // Resumes the suspended thread; it then calls run() once.
    void start();

    // Waits for run() to return, without time-out; returns at once when the
    // thread was never started.
    void join();

protected:
    virtual void run() = 0;

private:
    static void entry(void* self);

    PlatformThread thread_;
};

}  // namespace lumora
