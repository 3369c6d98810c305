#include "ui/preferences/BenchmarkThread.h"

#include "ui/preferences/Benchmark.h"
#include "ui/preferences/BenchmarkRunner.h"

namespace lumora {

namespace {
constexpr uint32_t kStackBytes = 0x120000;
}

BenchmarkThread::BenchmarkThread(BenchmarkRunner* runner, int mode)
    : QThread(runner), runner(runner), mode(mode) {
    setStackSize(kStackBytes);
    connect(this, &QThread::finished, runner, &BenchmarkRunner::onThreadFinished);
}

void BenchmarkThread::run() {
    Benchmark* benchmark = runner->benchmarkObject();
    if (mode == detectMode) {
        benchmark->detectBestCombination(relayBenchmarkLog);
        if (!benchmark->stopRequested()) {
            emit runner->bestParametersDetected(benchmark->gpuErrorOccurred());
        }
    } else {
        benchmark->measure();
        if (!benchmark->stopRequested()) emit runner->measured(benchmark->gpuErrorOccurred());
    }
}

}  // namespace lumora
