/*
 * Keeps the tool's commands and options in one table, which the argument parser checks against and
 * the help text is generated from. Both are built on first use and then shared.
 */
#include "host/tools/TestClipCommandLine.h"

namespace lumora {

namespace {

std::string makeUsage() {
    const CommandOptionTable& table = testClipOptionTable();
    std::string usage = "usage:\n";
    for (const ToolCommand& command : table.commands()) usage += table.synopsis(command.name);
    return usage + "options:\n" + table.optionList();
}

}  // namespace

const CommandOptionTable& testClipOptionTable() {
    // The defaults quoted in these texts repeat the initial values of Options in TestClipMain.cpp,
    // so change both together. A new option also needs its own branch in parse there, or its value
    // is accepted and dropped.
    static const CommandOptionTable table(
        "lumora-testclip",
        {
            {"--clean", "PATTERN", "the clean frames written", true},
            {"--noisy", "PATTERN", "the noisy frames written", true},
            {"--width", "N", "frame width (default 640)"},
            {"--height", "N", "frame height (default 360)"},
            {"--frames", "N", "frames written (default 24)"},
            {"--seed", "N", "the noise's seed (default 1)"},
            {"--depth", "8|16", "bits per sample (default 8)"},
            {"--reference", "PATTERN", "the frames measured against", true},
            {"--test", "PATTERN", "the frames measured, as many as the reference's", true},
        },
        {
            {"generate",
             {{"--clean", true},
              {"--noisy", true},
              {"--width"},
              {"--height"},
              {"--frames"},
              {"--seed"},
              {"--depth"}}},
            {"psnr", {{"--reference", true}, {"--test", true}}},
        });
    return table;
}

const std::string& testClipUsage() {
    // Built once, so the returned reference stays valid for later calls.
    static const std::string usage = makeUsage();
    return usage;
}

}  // namespace lumora
