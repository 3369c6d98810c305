#pragma once

#include <cstdint>

#include "gpu/opencl/OpenClHeaders.h"

namespace lumora {

// One row of the OpenCL kernel-provider table: the callbacks through which a
// kernel set hands its program image to each new context and keeps its
// per-thread kernel table in step with the context.
struct OCLKernelImageProvider {
    // A binary of the set's program for the device is at hand (asked by
    // testDevice). For source images that is once a build on the device has
    // left its binary; testDevice makes the device's programs first.
    bool (*hasBinary)(uint8_t device);
    // The image for the calling thread's device: a device binary, or program
    // source when the device policy builds from source. False when none.
    bool (*getBinary)(const void** binary, uint64_t* length);
    // The program of this row is built; the set creates its kernels for the
    // calling thread. False refuses the program.
    bool (*onProgramBuilt)(uint8_t device, cl_device_id deviceId, cl_program program);
    // The calling thread's context goes away.
    void (*release)();
    // The context of the key now belongs to / was parked by the calling thread.
    void (*attach)(uint64_t contextKey);
    void (*detach)(uint64_t contextKey);

    bool operator==(const OCLKernelImageProvider& other) const {
        return hasBinary == other.hasBinary && getBinary == other.getBinary &&
               onProgramBuilt == other.onProgramBuilt && release == other.release &&
               attach == other.attach && detach == other.detach;
    }
};

// Up to 16 rows in registration order; row i's program is entry i of a context.
struct OCLKernelProviderTable {
    static constexpr int kMaxRows = 16;
    OCLKernelImageProvider rows[kMaxRows];
    int32_t rowCount;
};

// Appends a row; false (nothing changed) when the table is full.
bool registerOCLKernelProvider(const OCLKernelImageProvider& provider);
// Removes every row equal in all six callbacks, closing the gap in order.
void unregisterOCLKernelProvider(const OCLKernelImageProvider& provider);
// A copy of the table as it stands.
OCLKernelProviderTable oclKernelProviders();

}  // namespace lumora
