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

// Where the output holds something that acts on a terminal: a control character other than the line
// feed, a C1 control (U+0080-U+009F, C2 80-9F in UTF-8), a bidirectional embedding, override or isolate
// (U+202A-U+202E, U+2066-U+2069), or a byte outside UTF-8 (bytes C0, C1, F5-FF, or a lone continuation
// byte); npos when it holds none.
inline std::size_t HiddenCharacterAt(std::string_view out) {
    const auto at = [&](std::size_t i) { return i < out.size() ? static_cast<unsigned char>(out[i]) : 0u; };
    for (std::size_t i = 0; i < out.size(); ++i) {
        const unsigned c = at(i);
        if ((c < 0x20 && c != '\n') || c == 0x7f || c == 0xc0 || c == 0xc1 || c >= 0xf5) {
            return i;
        }
        if (c == 0xc2 && at(i + 1) >= 0x80 && at(i + 1) <= 0x9f) {
            return i;
        }
        if (c == 0xe2 && ((at(i + 1) == 0x80 && at(i + 2) >= 0xaa && at(i + 2) <= 0xae) ||
                          (at(i + 1) == 0x81 && at(i + 2) >= 0xa6 && at(i + 2) <= 0xa9))) {
            return i;
        }
        if (c >= 0x80) { // a lead byte takes its continuation bytes with it
            const std::size_t length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 ? 2 : 0;
            if (length == 0) {
                return i;
            }
            for (std::size_t k = 1; k < length; ++k) {
                if ((at(i + k) & 0xc0) != 0x80) {
                    return i;
                }
            }
            i += length - 1;
        }
    }
    return std::string_view::npos;
}

} // namespace SIGWEAVE::testing
