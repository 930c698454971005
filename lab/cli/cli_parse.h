// Command-line parsing for one lab command with CLI11: --help prints the command's help (exit 0), a
// parse error prints one line on stderr (exit 2), and LabInputError thrown by a command body becomes the
// same one-line error.
#pragma once

#include "lab/cli/command.h"
#include "lab/cli/lab_error.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace SIGWEAVE::LAB {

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
        return LabBadInput(app.get_name() + ": " + error.what());
    }
    return std::nullopt;
}

// Runs a command body, turning LabInputError into the one-line bad-input exit.
template <class Body>
int RunLabCommand(const std::string& name, Body&& body) {
    try {
        return body();
    } catch (const LabInputError& error) {
        return LabBadInput(name + ": " + error.what());
    }
}

} // namespace SIGWEAVE::LAB
