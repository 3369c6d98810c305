#include "engine/MotionWorkerThread.h"

namespace lumora {

MotionWorkerThread::~MotionWorkerThread() {
    join();  // run() uses this object's members: they must outlive the thread
}

void MotionWorkerThread::run() {
    try {
        job_();
    } catch (...) {
        failure_ = std::current_exception();
    }
    ran_ = true;
}

}  // namespace lumora
