#pragma once

#include <cstddef>
#include <string>

namespace lumora {

// The detection log holds at most this many bytes, its final zero included.
constexpr size_t kGpuDetectionLogCapacity = 65792;

// The line that ends a detection log cut short at its capacity.
extern const char* const kGpuDetectionLogCutMarker;

// Finds the usable GPU devices: probes the CUDA driver and tests each CUDA
// device, then the same for OpenCL. The interfaces that keep a device stand
// in GpuApiPair afterwards (the others are deleted); livePerformanceSettings
// receives deviceCount, cudaDeviceCount, openClDeviceCount and
// nativeDeviceIndex (CUDA devices first, at most 16 in all), and the names
// of the usable devices are recorded for the settings text. What the
// detection finds is written to gpuDetectionLog, GPU errors included. No
// failure is thrown: a device or driver that fails is left out.
void detectGpuDevices();

// Keeps the log within kGpuDetectionLogCapacity: a longer text loses its
// last lines (a single overlong line is cut inside) and ends with
// kGpuDetectionLogCutMarker instead, so the text always shows it was cut.
void boundGpuDetectionLog(std::string* log);

}  // namespace lumora
