#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/cuda/CudaDriver.h"

namespace lumora {

// A CUDA driver of our own for tests: installed as the process's driver table
// for its lifetime, it keeps contexts (with a context stack per thread),
// modules, streams, events and device memory that copies really move, records
// every call by name, and fails any chosen call with a chosen result.
class FakeCudaDriver {
public:
    struct Device {
        std::string name;
        int major;
        int minor;
        uint64_t totalBytes;
        uint64_t freeBytes;
        int maxThreadsPerBlock;
    };

    FakeCudaDriver();
    ~FakeCudaDriver();
    FakeCudaDriver(const FakeCudaDriver&) = delete;
    FakeCudaDriver& operator=(const FakeCudaDriver&) = delete;

    // Configuration; set before use.
    std::vector<Device> devices;
    int driverVersion = 13000;
    float elapsedMilliseconds = 1.5f;
    // Drops the CUDA 13 entries, as an older driver lacks them.
    void useOlderDriverEntries();

    // The occurrence-th next call of the function (by its table name) gives
    // result instead of doing anything.
    void failCall(const std::string& function, cuda::CUresult result, int occurrence = 1);
    // Every call of the function gives result from now on (0 turns it back).
    void answerAlways(const std::string& function, cuda::CUresult result);

    std::vector<std::string> calls();
    int callCount(const std::string& function);
    void clearCalls();

    int liveContexts();
    int liveModules();
    int liveAllocations();
    int liveHostBlocks();
    int liveEvents();
    int liveStreams();
    // Contexts current on the calling thread, innermost last.
    std::vector<cuda::CUcontext> currentStack();
    // Device memory contents, for checking copies.
    std::vector<uint8_t> readDevice(cuda::CUdeviceptr address, size_t bytes);
    void writeDevice(cuda::CUdeviceptr address, const std::vector<uint8_t>& bytes);

    const cuda::CudaDriverTable& table() const { return table_; }

    // The driver's own text of a result.
    static const char* textOf(cuda::CUresult result);

    // Used by the table's entries.
    static FakeCudaDriver& active();
    std::mutex mutex;
    bool enter(const char* function, cuda::CUresult* injected);
    std::vector<cuda::CUcontext>& stackOfThisThread();
    cuda::CUcontext currentContext();
    uint8_t* resolve(cuda::CUdeviceptr address, size_t bytes);

    struct Context {
        int device;
    };
    struct Block {
        std::vector<uint8_t> bytes;
    };
    std::map<cuda::CUcontext, Context> contexts;
    std::map<std::thread::id, std::vector<cuda::CUcontext>> stacks;
    std::set<cuda::CUmodule> modules;
    std::set<cuda::CUstream> streams;
    std::set<cuda::CUevent> events;
    std::map<cuda::CUdeviceptr, Block> blocks;
    std::set<void*> hostBlocks;
    std::set<void*> registered;
    uint64_t nextHandle = 0x1000;
    cuda::CUdeviceptr nextAddress = 0x7000000000;

private:
    struct Failure {
        std::string function;
        cuda::CUresult result;
        int remaining;  // 0: every call
    };
    std::vector<Failure> failures_;
    std::vector<std::string> calls_;
    cuda::CudaDriverTable table_;
};

}  // namespace lumora
