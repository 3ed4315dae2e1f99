/*
 * Turns argv into a list of option ids with their values and at most one file name, driven by a
 * table the caller passes in. Parsing knows nothing of what an option means: it matches names,
 * collects values and stops at the first fault with a message for the caller to show. A second
 * pass folds the collected list into settings, and the same table also yields the help text.
 */
#include "common/commandline.h"

#include <cstring>

const CommandOption kCommonOptions[6] = {
    {OPTION_QUIET, "-q", "--quiet", nullptr, "only warnings and errors on the console;\nthe log files keep everything"},
    {OPTION_VERBOSE, "-v", "--verbose", nullptr, "also the details of each stage on the console"},
    {OPTION_LOG_DIR, nullptr, "--log-dir", "DIR",
     "where log.txt and server_log.txt go (default: the current folder)"},
    {OPTION_NO_LOG, nullptr, "--no-log", nullptr, "write no log files"},
    {OPTION_HELP, "-h", "--help", nullptr, "print this help and exit"},
    {OPTION_VERSION, nullptr, "--version", nullptr, "print the version and exit"},
};

namespace {

// Names must match whole, so abbreviations are not found; the first matching entry wins.
const CommandOption* FindOption(const CommandOption* table, int count, const std::string& name)
{
    for (int i = 0; i < count; ++i)
        if ((table[i].shortName && name == table[i].shortName) || (table[i].longName && name == table[i].longName))
            return &table[i];
    return nullptr;
}

}  // namespace

bool ParseCommandLine(int argc, char** argv, const CommandOption* table, int count, CommandLine& out,
                      std::string& error)
{
    // Results of an earlier call are dropped first; after a failure `out` still holds the options
    // read up to the fault.
    out = CommandLine();
    int i = 1;
    for (; i < argc; ++i) {
        const std::string argument = argv[i] ? argv[i] : "";
        if (argument == "--") {
            // Steps past the "--" itself, so that `i` stands on the file name as it does after the
            // other exits.
            ++i;
            break;
        }
        // A lone "-" is a name, as is anything not starting with '-'.
        if (argument.size() < 2 || argument[0] != '-')
            break;
        std::string name = argument;
        std::string value;
        // Tells "--log-dir=" (an empty value, accepted) from "--log-dir" (take the next argument).
        bool inlineValue = false;
        const size_t equals = argument.find('=');
        // Only long names are split at '='; "-q=1" is looked up whole and is unknown.
        if (argument.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
            inlineValue = true;
        }
        const CommandOption* option = FindOption(table, count, name);
        if (!option) {
            error = "unknown option " + argument;
            return false;
        }
        if (!option->valueName) {
            if (inlineValue) {
                error = "option " + name + " takes no value";
                return false;
            }
        } else if (!inlineValue) {
            if (i + 1 >= argc) {
                error = "option " + name + " needs a value (" + option->valueName + ")";
                return false;
            }
            // Taken as it stands, even with a leading '-': "--log-dir -q" names the folder "-q".
            value = argv[++i];
        }
        out.options.push_back(OptionValue{option->id, value});
    }
    if (i >= argc)
        return true;
    out.file = argv[i];
    // Options after the file name end here too: "a.map -q" fails because "-q" follows "a.map".
    if (i + 1 < argc) {
        error = std::string("one file at a time, but ") + argv[i + 1] + " follows " + argv[i];
        return false;
    }
    return true;
}

void PrintOptionTable(FILE* out, const CommandOption* table, int count)
{
    constexpr size_t kColumn = 18;
    for (int i = 0; i < count; ++i) {
        std::string names = "  ";
        if (table[i].shortName)
            names += std::string(table[i].shortName) + ", ";
        names += table[i].longName;
        if (table[i].valueName)
            names += std::string(" ") + table[i].valueName;
        const char* help = table[i].help;
        bool first = true;
        // `first` lets an entry with empty help still print its names.
        while (*help || first) {
            const char* end = std::strchr(help, '\n');
            const size_t length = end ? static_cast<size_t>(end - help) : std::strlen(help);
            std::string left = first ? names : "";
            // At least one blank must part names and help: 17 characters fit, 18 get a line of
            // their own.
            if (left.size() + 1 > kColumn) {
                std::fprintf(out, "%s\n", left.c_str());
                left.clear();
            }
            left.resize(kColumn, ' ');
            std::fprintf(out, "%s%.*s\n", left.c_str(), static_cast<int>(length), help);
            first = false;
            help += length;
            if (*help == '\n')
                ++help;
        }
    }
}

CommonSettings ReadCommonSettings(const CommandLine& line)
{
    CommonSettings settings;
    // Order matters beyond quiet and verbose: "--no-log --log-dir logs" writes logs again, the
    // reverse does not.
    for (const OptionValue& option : line.options) {
        switch (option.id) {
        case OPTION_QUIET:
            settings.console = ConsoleDetail::Quiet;
            break;
        case OPTION_VERBOSE:
            settings.console = ConsoleDetail::Verbose;
            break;
        case OPTION_LOG_DIR:
            settings.logFolder = option.value;
            settings.writeLog = true;
            break;
        case OPTION_NO_LOG:
            settings.writeLog = false;
            break;
        case OPTION_HELP:
            settings.help = true;
            break;
        case OPTION_VERSION:
            settings.version = true;
            break;
        // A program's own ids share the list and are passed over here.
        default:
            break;
        }
    }
    return settings;
}
