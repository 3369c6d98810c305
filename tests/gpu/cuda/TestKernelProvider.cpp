/*
 * Registers a row of callbacks that act as a kernel provider and record each call, so tests can
 * check which ones came and in what order. The callbacks are plain functions, so the refusal that
 * steers them, the probe and the event list are static. Construction resets all three before
 * registering the row; destruction unregisters it, then resets the refusal and the probe.
 */
#include "TestKernelProvider.h"

#include <string>

namespace lumora {

namespace {

std::mutex eventsMutex;
std::vector<std::string> recorded;
char image[16] = "dummy module";

void record(std::string event) {
    std::lock_guard<std::mutex> lock(eventsMutex);
    recorded.push_back(std::move(event));
}

bool getModuleImage(void** out, uint64_t* size) {
    record("getModuleImage");
    *out = image;
    *size = sizeof image;
    // A missing image is told by the return value alone, with image and size already filled in,
    // while an empty one succeeds with size 0.
    switch (TestKernelProvider::refusal) {
        case TestKernelProvider::Refusal::noImage:
            return false;
        case TestKernelProvider::Refusal::emptyImage:
            *size = 0;
            return true;
        default:
            return true;
    }
}

bool onModuleLoaded(uint8_t device, cuda::CUmodule) {
    record("onModuleLoaded " + std::to_string(device));
    return TestKernelProvider::refusal != TestKernelProvider::Refusal::moduleRefused;
}

void onContextDestroyed() {
    record("onContextDestroyed");
    // Runs after record has released the mutex, so the probe may itself call events or
    // clearEvents.
    if (TestKernelProvider::onDestroyedProbe != nullptr) TestKernelProvider::onDestroyedProbe();
}

void attach(uint64_t) {
    record("attach");
}

void detach(uint64_t) {
    record("detach");
}

}  // namespace

TestKernelProvider::Refusal TestKernelProvider::refusal = TestKernelProvider::Refusal::none;
void (*TestKernelProvider::onDestroyedProbe)() = nullptr;

TestKernelProvider::TestKernelProvider()
    : row{getModuleImage, onModuleLoaded, onContextDestroyed, attach, detach} {
    refusal = Refusal::none;
    onDestroyedProbe = nullptr;
    clearEvents();
    registerCUDAKernelProvider(row);
}

TestKernelProvider::~TestKernelProvider() {
    unregisterCUDAKernelProvider(row);
    refusal = Refusal::none;
    onDestroyedProbe = nullptr;
}

std::vector<std::string> TestKernelProvider::events() {
    std::lock_guard<std::mutex> lock(eventsMutex);
    return recorded;
}

void TestKernelProvider::clearEvents() {
    std::lock_guard<std::mutex> lock(eventsMutex);
    recorded.clear();
}

}  // namespace lumora
