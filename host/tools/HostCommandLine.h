#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/CommandLineNumbers.h"
#include "host/CommandOptionTable.h"
#include "host/tools/HostRunSettings.h"

namespace lumora {

// What lumora-host was asked to do, as its command line says.
struct Options {
    std::string command;
    std::string plugin;
    std::string input;
    std::string output;
    int32_t first = 0;
    int32_t rawWidth = 0;
    int32_t rawHeight = 0;
    bool raw16 = false;
    std::string profile;
    std::string preset;
    std::string privateData;
    std::string savePrivateData;
    std::optional<int32_t> radius;
    std::optional<double> threshold;
    bool interlaced = false;
    bool adaptive = false;
    bool lowerFieldFirst = false;
    std::string hostFormat;
    int32_t frame = 0;
    int32_t threads = 0;  // 0: as the settings say
    std::vector<int32_t> gpuDevices;
    bool gpuOnly = false;
};

// Every command of lumora-host with the options it uses: the usage is
// written from it, and each command refuses every other option.
const CommandOptionTable& hostOptionTable();

// The tool's help text.
const std::string& hostUsage();

// The range of the effect's "Temporal Radius" parameter.
constexpr int32_t kHighestTemporalRadius = 5;

// Prints the message after the tool's name and ends the process with 1.
// For the main thread: the tool's other threads hand their failures to it.
[[noreturn]] void fail(const std::string& message);

// Ends the process with a message on a bad command line (an option the
// command does not use included, naming both); prints the help and ends
// with 0 when it is asked for.
Options parseOptions(int argc, char** argv);

PrivateRunSettings::Choice runSettingsChoice(const Options& options);

}  // namespace lumora
