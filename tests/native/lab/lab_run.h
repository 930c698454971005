// Runs the built sigweave-lab as a user does: a process of its own with the arguments given, its exit
// status, and what it wrote to stdout and stderr (caught in files, so nothing it writes can block it).
#pragma once

#include "platform/temp_folder.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifndef SIGWEAVE_LAB_BINARY
#error "SIGWEAVE_LAB_BINARY names the sigweave-lab program"
#endif

extern char** environ;

namespace SIGWEAVE::testing {

struct DvLabRun {
    int status = -1; // the exit code; 128 + the signal for a process that was killed
    std::string out;
    std::string err;
};

struct DvLabRunOptions {
    // Where stdout and stderr are caught (".stdout", ".stderr"); empty: a temporary folder of the run's own.
    std::filesystem::path folder{};
    bool inFolder = false;              // run with that folder as the working directory
    std::vector<std::string> wrapper{}; // a program that runs the lab binary, e.g. a shell setting limits
    std::vector<std::string> extraEnvironment{}; // "NAME=value" entries ahead of this process's environment
    std::filesystem::path input{};               // a file on stdin; empty: this process's stdin
    bool errIntoOut = false;                     // stderr folded into the output
    std::filesystem::path output{};              // where stdout goes instead of being caught (e.g. /dev/full)
    unsigned timeoutSeconds = 0; // > 0: the run is stopped after this long (timeout(1)), as a hang
};

inline DvLabRun RunLab(std::vector<std::string> args, const DvLabRunOptions& options = {}) {
    std::optional<CTempFolder> ownFolder;
    if (options.folder.empty()) {
        ownFolder.emplace();
    }
    const std::filesystem::path& folder = ownFolder ? ownFolder->Path() : options.folder;

    std::vector<std::string> environment(options.extraEnvironment);
    for (char** entry = environ; *entry != nullptr; ++entry) {
        environment.emplace_back(*entry);
    }
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    args.insert(args.begin(), SIGWEAVE_LAB_BINARY);
    args.insert(args.begin(), options.wrapper.begin(), options.wrapper.end());
    if (options.timeoutSeconds > 0) {
        args.insert(args.begin(), {"timeout", std::to_string(options.timeoutSeconds)});
    }
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    const std::string outPath =
        options.output.empty() ? (folder / ".stdout").string() : options.output.string();
    const std::string errPath = (folder / ".stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!options.input.empty()) {
        posix_spawn_file_actions_addopen(&actions, 0, options.input.c_str(), O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (options.errIntoOut) {
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    if (options.inFolder) {
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    }
    pid_t pid = 0;
    DvLabRun run;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = options.output.empty() ? ReadAll(outPath) : std::string();
    run.err = options.errIntoOut ? std::string() : ReadAll(errPath);
    return run;
}

// The lab with the arguments split and unquoted as /bin/sh does ("'a b' --json" is two arguments).
inline DvLabRun RunLabShell(std::string_view arguments, DvLabRunOptions options = {}) {
    options.wrapper = {"/bin/sh", "-c", "exec \"$0\" " + std::string(arguments)};
    return RunLab({}, options);
}

} // namespace SIGWEAVE::testing
