// The sigweave-lab command registry. Each command lives in its own file and registers itself:
//
//   static const LabCommandRegistration kRegistration{"metadata", "decode a metadata blob", &RunMetadata};
//
// A command receives its own arguments (without the program and command names) and returns the exit
// status: 0 done, 2 bad input (after one line on stderr), 1 for a failure of the work itself.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace SIGWEAVE::LAB {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitBadInput = 2;

using LabCommandFn = int (*)(std::span<const std::string> args);

struct LabCommand {
    std::string_view name;
    std::string_view summary;
    LabCommandFn run;
};

std::vector<LabCommand>& LabCommands();

struct LabCommandRegistration {
    LabCommandRegistration(std::string_view name, std::string_view summary, LabCommandFn run) {
        LabCommands().push_back({name, summary, run});
    }
};

// Prints "sigweave-lab: <message>" as one line on stderr and returns kExitBadInput.
int LabBadInput(std::string_view message);

} // namespace SIGWEAVE::LAB
