/*
 * Holds a tool's options and commands as one table and derives from it both the checks on a
 * command line and the help text. Commands refer to options by name, and the constructor refuses a
 * table with a dangling name, which the later lookups rely on. The refusal methods return an empty
 * string when there is nothing to object to. The two text methods wrap their words at the same
 * width but indent them differently.
 */
#include "host/CommandOptionTable.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace lumora {

namespace {

constexpr size_t kUsageWidth = 80;
// Where the help of an option starts in the list of options.
constexpr size_t kHelpColumn = 38;

// "[--gpu N]..." as the command's usage line shows the option.
std::string usageWord(const CommandOption& use, const ToolOption& option) {
    // The command's own value text, when it has one, replaces the option's general one.
    const std::string& value = use.value.empty() ? option.value : use.value;
    std::string word = option.name + (value.empty() ? "" : " " + value);
    if (!use.required) word = "[" + word + "]";
    return use.repeatable ? word + "..." : word;
}

}  // namespace

CommandOptionTable::CommandOptionTable(std::string tool, std::vector<ToolOption> options,
                                       std::vector<ToolCommand> commands)
    : tool_(std::move(tool)), options_(std::move(options)), commands_(std::move(commands)) {
    for (const ToolCommand& command : commands_) {
        for (const CommandOption& use : command.options) {
            // synopsis dereferences this lookup without a test, so a name missing from the table
            // has to stop the construction here.
            if (option(use.name) == nullptr)
                throw std::logic_error(command.name + " takes " + use.name + ", not in the table");
        }
    }
}

const ToolCommand* CommandOptionTable::command(const std::string& name) const {
    for (const ToolCommand& command : commands_) {
        if (command.name == name) return &command;
    }
    return nullptr;
}

// The pointer leads into the table's own list, so it must not outlive the table.
const ToolOption* CommandOptionTable::option(const std::string& name) const {
    for (const ToolOption& option : options_) {
        if (option.name == name) return &option;
    }
    return nullptr;
}

bool CommandOptionTable::uses(const std::string& commandName, const std::string& option) const {
    const ToolCommand* found = command(commandName);
    if (found == nullptr) return false;
    for (const CommandOption& use : found->options) {
        if (use.name == option) return true;
    }
    return false;
}

std::string CommandOptionTable::refusal(const std::string& command,
                                        const std::string& option) const {
    if (uses(command, option)) return {};
    // Written with this-> because the parameter hides the method of the same name.
    if (this->option(option) == nullptr) return "unknown option " + option;
    return command + " does not use " + option;
}

std::string CommandOptionTable::valueRefusal(const std::string& name,
                                             const std::string& value) const {
    const ToolOption* found = option(name);
    // Only an empty value for an option that names files is refused; an unknown option passes, as
    // refusal reports it.
    if (found == nullptr || !found->namesFiles || !value.empty()) return {};
    return name + " is empty: it names no file";
}

std::string CommandOptionTable::synopsis(const std::string& commandName) const {
    const ToolCommand* found = command(commandName);
    if (found == nullptr) return {};
    const std::string start = "  " + tool_ + " " + found->name;
    std::string text = start;
    size_t lineLength = start.size();
    bool lineHasWord = false;
    for (const CommandOption& use : found->options) {
        const std::string word = usageWord(use, *option(use.name));
        // A line may fill all 80 columns: at length 70 a word of 9 still fits after its blank, and
        // one of 10 moves down. The first word stays beside the command name however long it is.
        if (lineHasWord && lineLength + 1 + word.size() > kUsageWidth) {
            text += "\n" + std::string(start.size(), ' ');
            lineLength = start.size();
        }
        text += " " + word;
        lineLength += 1 + word.size();
        lineHasWord = true;
    }
    return text + "\n";
}

std::string CommandOptionTable::optionList() const {
    std::string text;
    for (const ToolOption& option : options_) {
        std::string line = "  " + option.name + (option.value.empty() ? "" : " " + option.value);
        // At least two blanks must separate the option from its help, so up to 36 characters share
        // the line. A longer option gets a line to itself and the help starts on the next, under
        // blanks.
        if (line.size() + 2 > kHelpColumn) {
            text += line + "\n";
            line.clear();
        }
        line.resize(kHelpColumn, ' ');
        // The help's words, wrapped in their column.
        size_t lineLength = kHelpColumn;
        bool lineHasWord = false;
        for (size_t at = 0; at < option.help.size();) {
            // Without a further blank, find returns npos and the minimum turns that into the end
            // of the text; the step past it then ends the loop.
            const size_t end = std::min(option.help.find(' ', at), option.help.size());
            const std::string word = option.help.substr(at, end - at);
            at = end + 1;
            // A word wider than the column is not split: it stands alone on its line and runs past
            // the width.
            if (lineHasWord && lineLength + 1 + word.size() > kUsageWidth) {
                line += "\n" + std::string(kHelpColumn, ' ');
                lineLength = kHelpColumn;
                lineHasWord = false;
            }
            if (lineHasWord) {
                line += ' ';
                ++lineLength;
            }
            line += word;
            lineLength += word.size();
            lineHasWord = true;
        }
        text += line + "\n";
    }
    return text;
}

}  // namespace lumora
