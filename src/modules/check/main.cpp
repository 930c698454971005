// sigweave-check.exe [--fps F] [--size 0|1920|3840|-3840] [--options N] [--json] [--save-edid DIR]
//
// Shows, for every active display, what sigweave.dll would see and decide before it switched the
// television into Dolby Vision, and what the explicit restore would do with a saved state — changing
// nothing: the check runs over read-only stand-ins of the files and display ports (every write refused),
// its log lines go to the output and never into the library's log file, and it calls no setter of the
// driver. Exit status: 0 the check ran (refusals are results), 1 an EDID could not be saved, 2 bad input.
#include "sigweave/check/check_report.h"
#include "sigweave/check/display_check.h"
#include "sigweave/check/read_only_ports.h"
#include "sigweave/context/platform_context.h"
#include "sigweave/log/log.h"
#include "sigweave/output/target/output_context.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace SIGWEAVE {
namespace {

// Printed in two places: Run writes it to stdout for --help, and BadInput writes it to stderr
// below the reason.
constexpr char kUsage[] =
    "usage: sigweave-check.exe [--fps F] [--size 0|1920|3840|-3840] [--options N] [--json] [--save-edid "
    "DIR]\n"
    "  --fps F          the video's frame rate in Hz for the mode an entry would select (default 23.976)\n"
    "  --size S         size request: 0 automatic (default), 1920, 3840, or -3840 (3840 with the 1080p\n"
    "                   fallbacks)\n"
    "  --options N      options word of swv_set_options (2: 1080p60 for TVs without 2160p60; default 0)\n"
    "  --json           one JSON document: a \"displays\" array with one object per display\n"
    "  --save-edid DIR  write each television's active EDID to DIR as <display>-<id>.bin (sigweave-lab edid\n"
    "                   and sigweave-lab display --edid read it)\n"
    "Changes nothing on the display or in the library's files. Exit status: 0 the check ran, 1 an EDID\n"
    "could not be saved, 2 bad input.\n";

// Filled by Parse; an option that is not given leaves its default in place. An empty saveEdid
// means that nothing is saved.
struct Arguments {
    DvCheckQuery query;
    bool json = false;
    std::wstring saveEdid;
    bool help = false;
};

// Returns the exit status itself, so Parse can report and stop in one statement.
int BadInput(const std::string& what) {
    std::fprintf(stderr, "sigweave-check: %s\n%s", what.c_str(), kUsage);
    return 2;
}

// A plain decimal number: digits with at most one point and digits after it (no sign, exponent or hex).
bool ParseDecimal(const std::string& text, double& out) {
    // "24" and "23.976" pass; "", ".5", "5." and "1.2.3" do not.
    std::size_t digits = 0, points = 0;
    for (char c : text) {
        digits += (c >= '0' && c <= '9') ? 1 : 0;
        points += c == '.' ? 1 : 0;
        if ((c < '0' || c > '9') && c != '.') {
            return false;
        }
    }
    // The digit count is tested first, so front() and back() are never reached with an empty
    // string.
    if (digits == 0 || points > 1 || text.front() == '.' || text.back() == '.') {
        return false;
    }
    out = std::strtod(text.c_str(), nullptr);
    // A digit string too long for a double becomes infinity in strtod and is refused here.
    return std::isfinite(out);
}

bool ParseWord(const std::string& text, uint32_t& out) {
    // Ten digits at most keep the sum below 10^10, so the 64-bit value cannot wrap. "0" passes,
    // "007" does not.
    if (text.empty() || text.size() > 10 || (text.size() > 1 && text[0] == '0')) {
        return false;
    }
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    // Stored before the range check: 4294967296 leaves 0 in out and returns false, so out counts
    // only when the result is true.
    out = static_cast<uint32_t>(value);
    return value <= UINT32_MAX;
}

// Empty when every argument was accepted, otherwise the exit status to return. A repeated option
// overwrites the earlier one, and parsing goes on after --help, so a bad argument behind it still
// ends in status 2.
std::optional<int> Parse(const std::vector<std::wstring>& args, Arguments& a) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string arg = DvUtf8FromWide(args[i]);
        const bool hasValue = i + 1 < args.size();
        // Moves i on to the value, so it may run once per option and only after hasValue was
        // checked. The next argument is taken whatever it looks like: "--fps --json" tries
        // "--json" as the rate and is refused.
        const auto value = [&] { return DvUtf8FromWide(args[++i]); };
        if (arg == "--help" || arg == "-h" || arg == "/?") {
            a.help = true;
        } else if (arg == "--json") {
            a.json = true;
        } else if (arg == "--fps" && hasValue) {
            const std::string text = value();
            // ParseDecimal accepts "0", so the lower bound has to be tested separately.
            if (!ParseDecimal(text, a.query.fps) || a.query.fps <= 0.0 || a.query.fps > 1000.0) {
                return BadInput("--fps: '" + text +
                                "' is not a frame rate (a decimal number above 0, at most 1000)");
            }
        } else if (arg == "--size" && hasValue) {
            const std::string text = value();
            if (text != "0" && text != "1920" && text != "3840" && text != "-3840") {
                return BadInput("--size: '" + text + "' is not one of 0, 1920, 3840, -3840");
            }
            a.query.sizeRequest = std::atoi(text.c_str());
        } else if (arg == "--options" && hasValue) {
            const std::string text = value();
            if (!ParseWord(text, a.query.options)) {
                return BadInput("--options: '" + text + "' is not a decimal number from 0 to 4294967295");
            }
        } else if (arg == "--save-edid" && hasValue) {
            // Kept as the wide original, since it is used as a path.
            a.saveEdid = args[++i];
            if (a.saveEdid.empty()) {
                return BadInput("--save-edid: the folder name is empty");
            }
        } else if (arg == "--fps" || arg == "--size" || arg == "--options" || arg == "--save-edid") {
            return BadInput(arg + " needs a value");
        } else {
            return BadInput("unknown argument '" + arg + "'");
        }
    }
    return std::nullopt;
}

// The user pointer is the vector Run registers with SetHostCallback; each line is copied into it.
void KeepLine(void* user, int, const char* text) {
    static_cast<std::vector<std::string>*>(user)->emplace_back(text);
}

// Writes each read EDID into the folder; false when one could not be written.
bool SaveEdids(IDvFiles& files, const std::wstring& folder, const DvCheckReport& report) {
    DvFileAttributes attributes;
    // The folder must already exist; it is not created here.
    if (files.GetAttributes(folder, attributes) != kDvErrorSuccess || !attributes.IsDirectory()) {
        std::fprintf(stderr, "sigweave-check: --save-edid: %s is not a folder\n",
                     DvUtf8FromWide(folder).c_str());
        return false;
    }
    bool ok = true;
    for (const DvCheckDisplay& d : report.displays) {
        // A display without an EDID is skipped and leaves ok true, so it does not change the exit
        // status.
        if (!d.edid.read) {
            std::fprintf(stderr, "sigweave-check: %s: no EDID read, nothing saved\n",
                         DvUtf8FromWide(d.identity.gdiName).c_str());
            continue;
        }
        const std::string name = DvCheckEdidFileName(d);
        // Widens character by character, which is right only for an ASCII name.
        const std::wstring path = folder + L"\\" + std::wstring(name.begin(), name.end());
        const uint32_t error = files.WriteThrough(path, d.edid.bytes);
        if (error != kDvErrorSuccess) {
            std::fprintf(stderr, "sigweave-check: %s: cannot be written (error %u)\n",
                         DvUtf8FromWide(path).c_str(), error);
            ok = false;
        } else {
            // Goes to stderr so that stdout holds the report alone and --json output stays
            // parseable.
            std::fprintf(stderr, "sigweave-check: saved %s\n", DvUtf8FromWide(path).c_str());
        }
    }
    return ok;
}

int Run(const std::vector<std::wstring>& args) {
    Arguments a;
    if (const std::optional<int> bad = Parse(args, a)) {
        return *bad;
    }
    if (a.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    CDvPlatformContext platform({.processes = true, .nvapi = true, .display = true});
    DvSystem& real = platform.System();
    CDvReadOnlyFiles files(*real.files);
    // Stays empty when the platform has no display port; the check then gets a null port as well.
    std::optional<CDvReadOnlyDisplay> display;
    if (real.display != nullptr) {
        display.emplace(*real.display);
    }
    // A copy, so that swapping the ports below leaves the platform's own system untouched.
    DvSystem system = real;
    system.files = &files;
    system.display = display ? &*display : nullptr;
    // Cleared first so that the copy does not carry the platform's log while the new one is built
    // on it.
    system.log = nullptr;
    DvLog log(system); // its appends are refused: the lines reach only the output
    system.log = &log;
    std::vector<std::string> lines;
    log.SetHostCallback(&KeepLine, &lines);
    CDvOutputContext context;
    const DvCheckReport report =
        DvRunDisplayCheck(system, context, a.query, [&] { return std::exchange(lines, {}); });
    // The vector is destroyed before the log, so the callback must be gone by then.
    log.ClearHostCallback();
    const std::string text = a.json ? DvCheckReportJson(report, a.query) : DvCheckReportText(report, a.query);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    // Uses the real files port, as the read-only one refuses writes. The report is already out, so
    // a failed save costs only the exit status.
    if (!a.saveEdid.empty() && !SaveEdids(*real.files, a.saveEdid, report)) {
        return 1;
    }
    return 0;
}

} // namespace
} // namespace SIGWEAVE

int wmain(int argc, wchar_t** argv) {
    try {
        std::vector<std::wstring> args(argv + 1, argv + argc);
        return SIGWEAVE::Run(args);
    } catch (...) {
        // Shares status 1 with a failed EDID save; this line tells the two apart.
        std::fputs("sigweave-check: stopped by an internal error\n", stderr);
        return 1;
    }
}
