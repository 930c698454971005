// sigweave-lab: the tunnel, the display lab and the metadata tools on a machine without Windows.
#include "lab/cli/command.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#ifndef SIGWEAVE_VERSION
#define SIGWEAVE_VERSION "0.0.0"
#endif

namespace SIGWEAVE::LAB {

std::vector<LabCommand>& LabCommands() {
    static std::vector<LabCommand> commands;
    return commands;
}

namespace {

// Control characters (a newline in a path or value) escaped, so that an error stays one line.
std::string OneLine(std::string_view text) {
    std::string line;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            line += "\\n";
        } else if (c == '\r') {
            line += "\\r";
        } else if (byte < 0x20 || byte == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", unsigned{byte});
            line += escaped;
        } else {
            line += c;
        }
    }
    return line;
}

} // namespace

int LabBadInput(std::string_view message) {
    std::fprintf(stderr, "sigweave-lab: %s\n", OneLine(message).c_str());
    return kExitBadInput;
}

namespace {

void PrintHelp() {
    std::printf("usage: sigweave-lab <command> [options]\n"
                "       sigweave-lab --help | --version\n\n"
                "commands:\n");
    std::vector<LabCommand> commands = LabCommands();
    std::sort(commands.begin(), commands.end(),
              [](const LabCommand& a, const LabCommand& b) { return a.name < b.name; });
    for (const LabCommand& command : commands) {
        std::printf("  %-10.*s %.*s\n", static_cast<int>(command.name.size()), command.name.data(),
                    static_cast<int>(command.summary.size()), command.summary.data());
    }
    std::printf("\n'sigweave-lab <command> --help' describes a command's options.\n");
}

} // namespace
} // namespace SIGWEAVE::LAB

int main(int argc, char** argv) {
    using namespace SIGWEAVE::LAB;
    if (argc < 2) {
        PrintHelp();
        return kExitBadInput;
    }
    const std::string first = argv[1];
    if (first == "--help" || first == "-h" || first == "help") {
        PrintHelp();
        return kExitOk;
    }
    if (first == "--version") {
        std::printf("sigweave-lab %s\n", SIGWEAVE_VERSION);
        return kExitOk;
    }
    for (const LabCommand& command : LabCommands()) {
        if (command.name == first) {
            const std::vector<std::string> args(argv + 2, argv + argc);
            try {
                return command.run(args);
            } catch (const std::exception& error) {
                std::fprintf(stderr, "sigweave-lab %s: %s\n", first.c_str(), OneLine(error.what()).c_str());
                return kExitFailure;
            }
        }
    }
    return LabBadInput("unknown command '" + first + "' (see sigweave-lab --help)");
}
