// sigweave-lab journal FILE [--json]
//
// Reads a recovery journal ("output-state.bin") or a restore-attempt marker exactly as the library reads
// it, and shows the record: what a restore on the machine the file came from would bring back. An
// invalid file is a result (exit 1), an unreadable one bad input (exit 2).
#include "lab/cli/cli_parse.h"
#include "lab/cli/command.h"
#include "lab/cli/lab_error.h"
#include "lab/cli/picture_file.h"

#include "sigweave/context/platform_context.h"
#include "sigweave/output/journal/recovery_journal.h"
#include "sigweave/platform/ports.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace SIGWEAVE::LAB {
namespace {

constexpr char kFooter[] =
    "Before reading, the record is preset as a new one of this process: version 3, owner = this lab\n"
    "process (its id and start time), everything else zero. Every valid file overwrites the owner (it lies\n"
    "in all versions), so of the preset only the zeros show: a version-1 file has no physical identity\n"
    "and no WCG capture, a version-2 file no WCG capture. 'bytes' is the number of bytes read: at most\n"
    "657, one more than the longest record, so a longer file reads as 657 bytes and is invalid.\n"
    "Exit status: 0 valid, 1 invalid (JSON then has only 'valid' and 'bytes'), 2 unreadable.";

nlohmann::ordered_json ToJson(const DvRecoveryRecord& r, const DvJournalFileRead& read) {
    nlohmann::ordered_json j;
    j["valid"] = read.valid;
    j["bytes"] = read.bytes;
    if (!read.valid) {
        return j;
    }
    j["version"] = r.Version();
    j["ownerPid"] = r.OwnerPid();
    j["ownerStartTime"] = r.OwnerStartTime();
    j["displayId"] = r.DisplayId();
    j["gdiName"] = DvUtf8FromWide(r.GdiName());
    j["physicalPath"] = DvUtf8FromWide(r.PhysicalPath());
    j["savedHdrMode"] = r.SavedHdrMode();
    j["colourChanged"] = r.ColourChanged();
    j["timingChanged"] = r.TimingChanged();
    j["modeChanged"] = r.ModeChanged();
    j["windowsHdrOff"] = r.WindowsHdrOff();
    j["savedColour"] = {{"format", r.SavedColourFormat()},
                        {"colorimetry", r.SavedColorimetry()},
                        {"dynamicRange", r.SavedDynamicRange()},
                        {"bpc", r.SavedBpc()},
                        {"policy", r.SavedPolicy()}};
    const DvDevModeW desktop = r.SavedDesktop();
    j["savedDesktop"] = {{"width", desktop.Width()},
                         {"height", desktop.Height()},
                         {"frequency", desktop.Frequency()},
                         {"restorable", DvSavedDesktopRestorable(desktop)}};
    j["edidManufactureId"] = r.EdidManufactureId();
    j["edidProductCodeId"] = r.EdidProductCodeId();
    j["connectorInstance"] = r.ConnectorInstance();
    j["wcgFlags"] = r.WcgFlags();
    j["wcgSnapshotMode"] = r.WcgSnapshotMode();
    return j;
}

void PrintText(const DvRecoveryRecord& r, const DvJournalFileRead& read) {
    std::printf("valid: %s (%zu bytes read)\n", read.valid ? "yes" : "no", read.bytes);
    if (!read.valid) {
        return;
    }
    const DvDevModeW desktop = r.SavedDesktop();
    std::printf("version: %d\n", r.Version());
    std::printf("owner: process %u, start time %llu\n", r.OwnerPid(),
                static_cast<unsigned long long>(r.OwnerStartTime()));
    std::printf("target: display id 0x%08x, GDI name '%s'\n", r.DisplayId(),
                OneLine(DvUtf8FromWide(r.GdiName())).c_str());
    std::printf("physical: '%s', EDID manufacturer 0x%04x product 0x%04x, connector %u\n",
                OneLine(DvUtf8FromWide(r.PhysicalPath())).c_str(), r.EdidManufactureId(),
                r.EdidProductCodeId(), r.ConnectorInstance());
    std::printf("saved HDR mode: %u\n", r.SavedHdrMode());
    std::printf("changed: colour %u, timing %u, mode %u; Windows HDR turned off: %u\n", r.ColourChanged(),
                r.TimingChanged(), r.ModeChanged(), r.WindowsHdrOff());
    std::printf("saved colour: format %u, colorimetry %u, dynamic range %u, bpc %d, policy %d\n",
                r.SavedColourFormat(), r.SavedColorimetry(), r.SavedDynamicRange(), r.SavedBpc(),
                r.SavedPolicy());
    std::printf("saved desktop: %ux%u at %u Hz (%s)\n", desktop.Width(), desktop.Height(),
                desktop.Frequency(), DvSavedDesktopRestorable(desktop) ? "restorable" : "not restorable");
    std::printf("WCG: flags %u, snapshot mode %u\n", r.WcgFlags(), r.WcgSnapshotMode());
}

// The file as the lab read it, served to the journal's reader. ReadAtMost gives its first bytes whatever the
// path; every other call is refused, so the command writes nothing. (The platform's files port would take
// the name for a Windows path: "C:x" a drive, "\" a folder separator, a name that is not UTF-8 another one.)
class CDvReadBytesFiles final : public IDvFiles {
public:
    explicit CDvReadBytesFiles(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}

    uint32_t ReadAtMost(std::wstring_view, size_t maxBytes, std::vector<std::byte>& out) override {
        out.resize(std::min(maxBytes, m_bytes.size()));
        for (std::size_t i = 0; i < out.size(); ++i) {
            out[i] = std::byte{m_bytes[i]};
        }
        return kDvErrorSuccess;
    }
    uint32_t Read(std::wstring_view path, std::vector<std::byte>& out) override {
        return ReadAtMost(path, m_bytes.size(), out);
    }
    uint32_t GetAttributes(std::wstring_view, DvFileAttributes& out) override {
        out = {};
        return kDvErrorAccessDenied;
    }
    uint32_t WriteThrough(std::wstring_view, std::span<const std::byte>) override {
        return kDvErrorAccessDenied;
    }
    uint32_t ReplaceRename(std::wstring_view, std::wstring_view) override { return kDvErrorAccessDenied; }
    uint32_t Delete(std::wstring_view) override { return kDvErrorAccessDenied; }
    uint32_t AppendText(std::wstring_view, std::string_view) override { return kDvErrorAccessDenied; }
    uint32_t CreateFolder(std::wstring_view) override { return kDvErrorAccessDenied; }

private:
    std::vector<uint8_t> m_bytes;
};

int RunJournal(std::span<const std::string> args) {
    CLI::App app{"Reads a recovery journal or restore-attempt marker file the way the library reads it.",
                 "journal"};
    ConfigureLabApp(app);
    std::string path;
    bool json = false;
    app.add_option("FILE", path, "journal (output-state.bin) or marker (output-state.bin.restore-attempt)")
        ->required();
    app.add_flag("--json", json, "print one JSON object");
    app.footer(kFooter);
    if (auto exit = ParseLabCommandLine(app, args)) {
        return *exit;
    }
    return RunLabCommand("journal", [&] {
        // The lab reads the file (a FIFO or device refused before it is opened: never a wait), as many
        // bytes as the library would; the library's reader judges them. The owner preset comes from this
        // process.
        std::error_code error;
        if (std::filesystem::exists(path, error) && !std::filesystem::is_regular_file(path, error)) {
            throw LabInputError(path + ": not a regular file");
        }
        CDvReadBytesFiles files(ReadFileHead(path, kDvJournalReadLimit));
        // The platform's clock, environment and processes (the owner preset); the files port serves only
        // the bytes read above and refuses every write, so the command writes nothing.
        CDvPlatformContext context({.processes = true});
        DvSystem& system = context.System();
        system.files = &files;
        CDvRecoveryJournal journal(system);

        DvRecoveryRecord record;
        const DvJournalFileRead read = journal.ReadFileDetail(DvWideFromUtf8(path), record);
        if (read.error != kDvErrorSuccess) {
            throw LabInputError(path + ": cannot be read (error " + std::to_string(read.error) + ")");
        }
        if (json) {
            std::printf("%s\n", JsonOutput(ToJson(record, read)).c_str());
        } else {
            PrintText(record, read);
        }
        return read.valid ? kExitOk : kExitFailure;
    });
}

const LabCommandRegistration kRegistration{
    "journal", "show a recovery journal or marker file as the library reads it", &RunJournal};

} // namespace
} // namespace SIGWEAVE::LAB
