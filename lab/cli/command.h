// The sigweave-lab command registry. Each command lives in its own file and registers itself:
//
//   static const LabCommandRegistration kRegistration{"metadata", "decode a metadata blob", &RunMetadata};
//
// A command receives its own arguments (without the program and command names) and returns the exit
// status: 0 done, 2 bad input (after one line on stderr), 1 for a failure of the work itself.
#pragma once

#include "lab/cli/text_output.h"

#include <cstdint>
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

// Prints "sigweave-lab: <message>" as one line on stderr and returns kExitBadInput (for input that
// names no command).
int LabBadInput(std::string_view message);
// Prints "sigweave-lab <command>: <message>" as one line on stderr and returns kExitBadInput: the form
// of every line a command prints on stderr, bad input or failure.
int LabCommandBadInput(std::string_view command, std::string_view message);

// Runs a command; an exception that leaves it is one line on stderr and exit status 1: "sigweave-lab
// <command>: out of memory" for std::bad_alloc, else the exception's text.
// Output that cannot be written (stdout on a full disk) is the same: one line, exit status 1.
int RunLabCommandGuarded(const LabCommand& command, std::span<const std::string> args);

// The library's line for a refused frame as this run's error for frame `frame`: the run stops there, so
// nothing is repeated, and the CPU model is no GPU. A refusal of the input throws LabInputError (exit 2);
// an exception the library swallowed (out of memory) or a failed packing throws std::runtime_error
// (exit 1).
[[noreturn]] void ThrowFrameNotPacked(uint32_t frame, std::string reason);

} // namespace SIGWEAVE::LAB
