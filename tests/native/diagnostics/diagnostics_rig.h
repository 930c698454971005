// A process for the diagnostics tests: real files in a temp folder (the log and the dumps), a virtual
// clock, the fake diagnostics port, and the log's lines read back from its file without their stamps.
#pragma once

#include "platform/temp_folder.h"
#include "sigweave/log/log.h"
#include "sigweave/platform/diagnostics_fake.h"
#include "sigweave/platform/posix/posix_files.h"
#include "sigweave/platform/test_ports.h"

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace SIGWEAVE::TEST {

class DiagnosticsRig {
public:
    explicit DiagnosticsRig(uint32_t processId = 4242)
        : environment(processId), diagnostics(files, processId) {
        std::filesystem::create_directories(ProgramData());
        environment.Set(L"PROGRAMDATA", DvWideFromUtf8(ProgramData().string()));
        system.diagnostics = &diagnostics;
        system.log = &log;
    }
    DiagnosticsRig(const DiagnosticsRig&) = delete;
    DiagnosticsRig& operator=(const DiagnosticsRig&) = delete;

    std::filesystem::path ProgramData() const { return temp.Path() / "programdata"; }
    std::filesystem::path Folder() const { return ProgramData() / "LumaForge"; }
    // The folder as the log names it ("<PROGRAMDATA>\LumaForge").
    std::wstring WideFolder() { return log.FolderPath(); }

    // The log file's lines, time stamp and process id removed.
    std::vector<std::string> FileLines() const {
        std::vector<std::string> lines;
        std::istringstream in(testing::ReadAll(Folder() / "mpv-dv.log"));
        static const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[\d+\] (.*)\r$)");
        for (std::string line; std::getline(in, line);) {
            std::smatch match;
            lines.push_back(std::regex_match(line, match, stamp) ? match[1].str() : "UNSTAMPED " + line);
        }
        return lines;
    }
    std::vector<std::string> FileLinesWith(std::string_view needle) const {
        std::vector<std::string> found;
        for (const std::string& line : FileLines()) {
            if (line.find(needle) != std::string::npos) {
                found.push_back(line);
            }
        }
        return found;
    }
    // The names of the files in the dump folder that end in ".dmp", sorted.
    std::vector<std::string> Dumps() const {
        std::vector<std::string> names;
        if (std::filesystem::exists(Folder())) {
            for (const auto& entry : std::filesystem::directory_iterator(Folder())) {
                const std::string extension = entry.path().extension().string();
                if (entry.is_regular_file() && (extension == ".dmp" || extension == ".DMP")) {
                    names.push_back(entry.path().filename().string());
                }
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    testing::CTempFolder temp;
    CDvPosixFiles files{temp.Path() / "drives"};
    CDvVirtualClock clock{{2026, 5, 6, 7, 8, 9, 10}};
    CDvFixedEnvironment environment;
    CDvFakeDiagnostics diagnostics;
    DvSystem system{&clock, &files, &environment};
    DvLog log{system};
};

} // namespace SIGWEAVE::TEST
