#pragma once

#include <cstdint>
#include <exception>
#include <functional>

#include "engine/PXThread.h"

namespace lumora {

// What a motion worker does (the block searches of one level run on threads
// of the block search itself).
enum class MotionJobKind : int32_t {
    neighbour = 0,          // takes neighbours from the shared counter until none is left
    planeCompensation = 2,  // compensates one colour plane of one neighbour
};

// A worker of the motion compensator: made suspended with its job, started,
// joined by its creator and deleted. Whatever the job throws is kept for the
// creator instead of leaving the thread (which would end the process).
class MotionWorkerThread : public PXThread {
public:
    MotionWorkerThread(MotionJobKind kind, std::function<void()> job)
        : kind_(kind), job_(std::move(job)) {}
    ~MotionWorkerThread() override;

    MotionJobKind kind() const { return kind_; }
    // Read after join(): whether the job ran at all (a thread the system
    // could not create never runs it), and what it threw, if anything.
    bool ran() const { return ran_; }
    std::exception_ptr failure() const { return failure_; }

protected:
    void run() override;

private:
    MotionJobKind kind_;
    std::function<void()> job_;
    bool ran_ = false;
    std::exception_ptr failure_;
};

}  // namespace lumora
