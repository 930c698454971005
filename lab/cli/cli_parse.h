// Command-line parsing for one lab command with CLI11: --help prints the command's help (exit 0), a
// parse error prints one line on stderr (exit 2), and LabInputError thrown by a command body becomes the
// same one-line error.
#pragma once

#include "lab/cli/command.h"
#include "lab/cli/lab_error.h"
#include "lab/cli/options.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace SIGWEAVE::LAB {

// The lab's option conventions, set before a command adds its options: a repeated option takes its last
// value (wrappers can put defaults in front of the user's options), and --help shows every default.
inline void ConfigureLabApp(CLI::App& app) {
    app.option_defaults()->always_capture_default()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

// A validator for numeric options: plain decimal only (no octal "010", no "0x2"), in [min, max].
inline CLI::Validator DecimalIn(uint64_t min, uint64_t max) {
    return CLI::Validator(
        [min, max](std::string& text) -> std::string {
            try {
                (void)ParseDecimal(text, min, max, "value");
            } catch (const LabInputError& error) {
                return error.what();
            }
            return {};
        },
        "decimal " + std::to_string(min) + ".." + std::to_string(max), "DECIMAL");
}

// Parses args into app. Returns the exit status when the command should stop now (help or an error),
// nothing when it should run.
inline std::optional<int> ParseLabCommandLine(CLI::App& app, std::span<const std::string> args) {
    std::vector<std::string> reversed(args.rbegin(), args.rend()); // CLI11 takes the arguments reversed
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        std::printf("%s", app.help().c_str());
        return kExitOk;
    } catch (const CLI::ParseError& error) {
        return LabCommandBadInput(app.get_name(), error.what());
    }
    return std::nullopt;
}

// Runs a command body, turning LabInputError into the one-line bad-input exit.
template <class Body>
int RunLabCommand(const std::string& name, Body&& body) {
    try {
        return body();
    } catch (const LabInputError& error) {
        return LabCommandBadInput(name, error.what());
    }
}

} // namespace SIGWEAVE::LAB
