// An output file that appears only when it was written completely: the bytes go to a temporary file
// beside the target, which replaces the target on Commit. A failed or abandoned write removes the
// temporary file and leaves an earlier target untouched. A target that exists and is not a regular file
// (/dev/stdout, a FIFO) is written directly, since it cannot be replaced; a symbolic link is followed.
// The temporary file is "<name>.<n>.partial" (the name shortened where the whole would be too long); an
// interrupted run (SIGINT, SIGTERM, SIGHUP) removes it before the signal ends the process.
#pragma once

#include <cstdio>
#include <string>

namespace SIGWEAVE::LAB {

class CDvOutputFile {
public:
    // Opens the temporary file (or the target itself, see above). Throws LabInputError
    // "<path>: cannot create (<reason>)", e.g. for a folder or a missing parent folder.
    explicit CDvOutputFile(std::string path);
    ~CDvOutputFile();
    CDvOutputFile(const CDvOutputFile&) = delete;
    CDvOutputFile& operator=(const CDvOutputFile&) = delete;

    std::FILE* Get() const { return m_file; }

    // Closes the file and puts it in place. Throws LabInputError "<path>: write error (<reason>)" when
    // any write failed; the target is then as it was.
    void Commit();

private:
    void Discard() noexcept;

    std::string m_path;
    std::string m_finalPath; // the file the temporary one replaces (a symbolic link's target)
    std::string m_writePath; // the temporary file, or m_path when writing directly
    std::FILE* m_file = nullptr;
    bool m_committed = false;
    int m_signalSlot = -1; // in the table of files removed on SIGINT, SIGTERM, SIGHUP
};

} // namespace SIGWEAVE::LAB
