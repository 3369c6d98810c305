#pragma once

namespace lumora {

// "lumora-host benchmark [options]": measures the filter engine's frames per
// second on generated test frames, or searches for the fastest combination
// of CPU threads and GPU devices, printing the log lines and the result.
// arguments are the words after "benchmark". Returns the exit code.
int runBenchmarkCommand(int argumentCount, char** arguments);

}  // namespace lumora
