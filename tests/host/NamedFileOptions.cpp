/*
 * Builds the list of file-naming options by walking both tools' option tables, command by command.
 * The value word of an option decides whether it names frames, one file or nothing, and the
 * command together with the option's name decides whether the file is written or read.
 */
#include "NamedFileOptions.h"

#include <gtest/gtest.h>

#include <map>

#include "host/CommandOptionTable.h"
#include "host/tools/HostCommandLine.h"
#include "host/tools/TestClipCommandLine.h"

namespace lumora {

namespace {

// What each value word of the tables stands for: a name (frames or one
// file) or a value that names nothing.
enum class Word { Frames, File, Value };

Word wordKind(const std::string& word) {
    static const std::map<std::string, Word> words = {
        {"FRAMES", Word::Frames},    {"PATTERN", Word::Frames}, {"LIB", Word::File},
        {"F.dnp", Word::File},       {"F.lfp", Word::File},     {"FILE", Word::File},
        {"PROFILE.dnp", Word::File}, {"", Word::Value},         {"N", Word::Value},
        {"WxH", Word::Value},        {"X", Word::Value},        {"rgb24|rgb48le", Word::Value},
        {"8|2.14", Word::Value},     {"8|16", Word::Value},
    };
    const auto found = words.find(word);
    // This failure does not stop the walk: the unknown word then counts as a plain value, so its
    // option is missing from the list.
    EXPECT_NE(found, words.end()) << "the value word " << word << " is new to the tests";
    return found != words.end() ? found->second : Word::Value;
}

// The options a command writes; every other name it reads.
bool writes(const std::string& command, const std::string& option) {
    // The same name can go either way: --output is written by render and make-profile, and counts
    // as read under any other command.
    return option == "--save-private-data" || option == "--clean" || option == "--noisy" ||
           (option == "--output" && (command == "render" || command == "make-profile"));
}

}  // namespace

std::vector<NamedFileOption> namedFileOptions() {
    const std::pair<const char*, const CommandOptionTable*> tables[] = {
        {"lumora-host", &hostOptionTable()}, {"lumora-testclip", &testClipOptionTable()}};
    std::vector<NamedFileOption> named;
    for (const auto& [tool, table] : tables) {
        for (const ToolCommand& command : table->commands()) {
            for (const CommandOption& option : command.options) {
                // A command's own value word comes first; when it is empty, the table's general
                // entry for the option supplies it. If that is empty too, the option is skipped as
                // naming nothing.
                const std::string word =
                    option.value.empty() ? table->option(option.name)->value : option.value;
                const Word kind = wordKind(word);
                if (kind == Word::Value) continue;
                named.push_back({tool, command.name, option.name, kind == Word::Frames,
                                 writes(command.name, option.name)});
            }
        }
    }
    return named;
}

}  // namespace lumora
