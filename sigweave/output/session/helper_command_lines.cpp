#include "sigweave/output/session/helper_command_lines.h"

#include <limits>

namespace SIGWEAVE {

namespace {

wchar_t FoldAscii(wchar_t c) {
    return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

bool SameWord(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i])) {
            return false;
        }
    }
    return true;
}

bool Blank(wchar_t c) {
    return c == L' ' || c == L'\t';
}

// The next space-separated field of rest (up to the next single space); rest moves past it and the
// space. Empty when rest is exhausted.
std::wstring_view NextField(std::wstring_view& rest) {
    const std::size_t space = rest.find(L' ');
    const std::wstring_view field = rest.substr(0, space);
    rest = space == std::wstring_view::npos ? std::wstring_view() : rest.substr(space + 1);
    return field;
}

} // namespace

std::optional<uint64_t> DvParseDecimalField(std::wstring_view field, uint64_t max) {
    if (field.empty()) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (const wchar_t c : field) {
        if (c < L'0' || c > L'9') {
            return std::nullopt;
        }
        const auto digit = static_cast<uint64_t>(c - L'0');
        if (value > (max - digit) / 10) {
            return std::nullopt; // value * 10 + digit would pass max
        }
        value = value * 10 + digit;
    }
    return value;
}

DvGuardCommand DvParseGuardCommand(std::wstring_view tail) {
    DvGuardCommand command;
    std::wstring_view rest = tail;
    command.processId = static_cast<uint32_t>(
        DvParseDecimalField(NextField(rest), std::numeric_limits<uint32_t>::max()).value_or(0));
    command.mutex = static_cast<DvKernelHandle>(
        DvParseDecimalField(NextField(rest), std::numeric_limits<DvKernelHandle>::max()).value_or(0));
    command.event = static_cast<DvKernelHandle>(
        DvParseDecimalField(NextField(rest), std::numeric_limits<DvKernelHandle>::max()).value_or(0));
    return command;
}

DvExitHelperCommand DvParseExitHelperCommand(std::wstring_view tail) {
    DvExitHelperCommand command;
    std::size_t digits = 0;
    while (digits < tail.size() && tail[digits] >= L'0' && tail[digits] <= L'9') {
        ++digits;
    }
    command.displayId = static_cast<uint32_t>(
        DvParseDecimalField(tail.substr(0, digits), std::numeric_limits<uint32_t>::max()).value_or(0));
    command.partner = tail.substr(digits).find(L"partner") != std::wstring_view::npos;
    return command;
}

DvRestoreRequest DvParseRestoreCommand(std::wstring_view tail) {
    while (!tail.empty() && Blank(tail.front())) {
        tail.remove_prefix(1);
    }
    while (!tail.empty() && Blank(tail.back())) {
        tail.remove_suffix(1);
    }
    if (tail.empty()) {
        return DvRestoreRequest::Restore;
    }
    if (SameWord(tail, L"status")) {
        return DvRestoreRequest::Status;
    }
    if (SameWord(tail, L"keep-sdr")) {
        return DvRestoreRequest::KeepSdr;
    }
    return DvRestoreRequest::Unknown;
}

std::wstring DvRundllCommandLine(std::wstring_view rundllPath, std::wstring_view modulePath,
                                 std::wstring_view entry, std::wstring_view arguments) {
    std::wstring line;
    line.reserve(rundllPath.size() + modulePath.size() + entry.size() + arguments.size() + 8);
    line += L'"';
    line += rundllPath;
    line += L"\" \"";
    line += modulePath;
    line += L"\",";
    line += entry;
    if (!arguments.empty()) {
        line += L' ';
        line += arguments;
    }
    return line;
}

std::wstring DvExitHelperArguments(uint32_t displayId, bool partner) {
    std::wstring arguments = std::to_wstring(displayId);
    if (partner) {
        arguments += L" partner";
    }
    return arguments;
}

} // namespace SIGWEAVE
