// The lab's bad-input error: thrown by the file readers and option parsers, turned by each command into
// one line on stderr and exit status 2 (kExitBadInput).
#pragma once

#include <stdexcept>
#include <string>

namespace SIGWEAVE::LAB {

class LabInputError : public std::runtime_error {
public:
    explicit LabInputError(const std::string& message) : std::runtime_error(message) {}
};

} // namespace SIGWEAVE::LAB
