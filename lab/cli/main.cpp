// sigweave-lab: the tunnel, the display lab and the metadata tools on a machine without Windows.
#include "lab/cli/command.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#ifndef SIGWEAVE_VERSION
// Used when the build defines no version.
#define SIGWEAVE_VERSION "0.0.0"
#endif

namespace SIGWEAVE::LAB {

std::vector<LabCommand>& LabCommands() {
    // Registrations run while static objects are being constructed, in no fixed order across
    // source files. A static inside the function is built on the first call, so the list exists
    // for whichever registration comes first.
    static std::vector<LabCommand> commands;
    return commands;
}

namespace {

void PrintHelp() {
    std::printf("usage: sigweave-lab <command> [options]\n"
                "       sigweave-lab --help | --version\n\n"
                "commands:\n");
    // Sorts a copy, leaving the registry in its registration order.
    std::vector<LabCommand> commands = LabCommands();
    std::sort(commands.begin(), commands.end(),
              [](const LabCommand& a, const LabCommand& b) { return a.name < b.name; });
    for (const LabCommand& command : commands) {
        // The views need not end in a zero, so their length is passed as the int that %.*s
        // expects.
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
        // A missing command counts as bad input even though the help is printed; asking for help
        // returns 0.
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
            // Skips the program and command names: "sigweave-lab state --json" passes just
            // "--json".
            const std::vector<std::string> args(argv + 2, argv + argc);
            return RunLabCommandGuarded(command, args);
        }
    }
    return LabBadInput("unknown command '" + first + "' (see sigweave-lab --help)");
}
