#pragma once

#include <string>
#include <vector>

namespace lumora {

// The options of a tool's commands, in one table: the tool's usage is
// written from it, and each command refuses, by it, every option it does not
// use, so that no option is ever silently ignored.

// One option as the usage lists it.
struct ToolOption {
    std::string name;   // "--radius"
    std::string value;  // its value's word in the usage ("N"); empty for a switch
    std::string help;   // what it does, wrapped in the usage
    // The value names a file or a pattern of files: an empty one names
    // nothing, and no command takes it as no value.
    bool namesFiles = false;
};

// An option as one command takes it.
struct CommandOption {
    std::string name;
    bool required = false;
    bool repeatable = false;
    std::string value = {};  // the command's own word for the value, when not the option's
};

struct ToolCommand {
    std::string name;
    std::vector<CommandOption> options;  // in the order of its usage line
};

class CommandOptionTable {
public:
    // Every option a command takes must be one of `options`.
    CommandOptionTable(std::string tool, std::vector<ToolOption> options,
                       std::vector<ToolCommand> commands);

    const std::vector<ToolOption>& options() const { return options_; }
    const std::vector<ToolCommand>& commands() const { return commands_; }
    // Null when there is no such command or option.
    const ToolCommand* command(const std::string& name) const;
    const ToolOption* option(const std::string& name) const;

    bool uses(const std::string& command, const std::string& option) const;
    // Empty when the command uses the option; else why the command line is
    // refused: "render does not use --size", or "unknown option --x".
    std::string refusal(const std::string& command, const std::string& option) const;
    // Empty when the option takes `value`; else why the command line is
    // refused, before anything is read or written: "--preset is empty: it
    // names no file". Numbers and words are each option's own to judge.
    std::string valueRefusal(const std::string& option, const std::string& value) const;

    // The command's usage line, "  TOOL COMMAND --input FRAMES [--first N]
    // ...", wrapped at 80 columns under its first option.
    std::string synopsis(const std::string& command) const;
    // Every option with its value and help, the help wrapped at 80 columns
    // in a column of its own.
    std::string optionList() const;

private:
    std::string tool_;
    std::vector<ToolOption> options_;
    std::vector<ToolCommand> commands_;
};

}  // namespace lumora
