/*
 * Turns the outcome of a command into an exit status and, on trouble, one line on stderr. The
 * guard runs the command and has the last word on its status: a result counts only once stdout has
 * taken it. Message text handed in or carried by an exception passes through OneLine before it is
 * printed.
 */
#include "lab/cli/command.h"

#include "lab/cli/lab_error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

namespace SIGWEAVE::LAB {

int LabBadInput(std::string_view message) {
    std::fprintf(stderr, "sigweave-lab: %s\n", OneLine(message).c_str());
    return kExitBadInput;
}

int LabCommandBadInput(std::string_view command, std::string_view message) {
    std::fprintf(stderr, "sigweave-lab %s: %s\n", OneLine(command).c_str(), OneLine(message).c_str());
    return kExitBadInput;
}

// A LabInputError that gets this far ends as status 1 like other exceptions, so a command has to
// turn it into 2 itself.
int RunLabCommandGuarded(const LabCommand& command, std::span<const std::string> args) {
    const std::string name(command.name);
    try {
        const int status = command.run(args);
        // A result that did not reach its reader (a full disk, a closed pipe) is a failure, not a result.
        if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
            std::fprintf(stderr, "sigweave-lab %s: cannot write the output (%s)\n", name.c_str(),
                         std::strerror(errno));
            return kExitFailure;
        }
        return status;
    } catch (const std::bad_alloc&) {
        // Caught ahead of std::exception, its base class, which would otherwise take it and print
        // what() instead.
        std::fprintf(stderr, "sigweave-lab %s: out of memory\n", name.c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "sigweave-lab %s: %s\n", name.c_str(), OneLine(error.what()).c_str());
    }
    return kExitFailure;
}

void ThrowFrameNotPacked(uint32_t frame, std::string reason) {
    const std::string prefix = "Dolby Vision tunnel: frame not packed (";
    if (reason.starts_with(prefix)) {
        // "Dolby Vision tunnel: frame not packed (GPU packing failed)" becomes "GPU packing
        // failed", the form the exact comparison below needs. Without a ')' the rest is kept
        // whole.
        reason = reason.substr(prefix.size());
        reason = reason.substr(0, reason.find(')'));
    }
    const std::string head = "frame " + std::to_string(frame) + " was not packed: ";
    if (reason.find("an exception escaped") != std::string::npos) {
        throw std::runtime_error(head + "the library failed (out of memory or an internal error)");
    }
    if (reason == "GPU packing failed") {
        throw std::runtime_error(head + "packing on the CPU model failed");
    }
    throw LabInputError(head + reason);
}

} // namespace SIGWEAVE::LAB
