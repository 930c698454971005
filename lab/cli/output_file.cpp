#include "lab/cli/output_file.h"

#include "lab/cli/lab_error.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

namespace SIGWEAVE::LAB {

namespace {

std::string Reason(int error) {
    return std::strerror(error);
}

} // namespace

CDvOutputFile::CDvOutputFile(std::string path) : m_path(std::move(path)) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_status status = fs::status(m_path, error);
    if (fs::is_directory(status)) {
        throw LabInputError(m_path + ": cannot create (" + Reason(EISDIR) + ")");
    }
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        m_writePath = m_path;
        m_file = std::fopen(m_path.c_str(), "wb");
    } else {
        // A symbolic link keeps pointing where it did: the file it names is the one replaced.
        m_finalPath = m_path;
        if (fs::is_symlink(fs::symlink_status(m_path, error))) {
            const fs::path resolved = fs::weakly_canonical(m_path, error);
            if (!error) {
                m_finalPath = resolved.string();
            }
        }
        // "x": never open a file that already exists (another writer's temporary file).
        std::random_device random;
        for (int attempt = 0; attempt < 8 && m_file == nullptr; ++attempt) {
            m_writePath = m_finalPath + "." + std::to_string(random()) + ".partial";
            m_file = std::fopen(m_writePath.c_str(), "wbx");
            if (m_file == nullptr && errno != EEXIST) {
                break;
            }
        }
    }
    if (m_file == nullptr) {
        throw LabInputError(m_path + ": cannot create (" + Reason(errno) + ")");
    }
}

CDvOutputFile::~CDvOutputFile() {
    if (!m_committed) {
        Discard();
    }
}

void CDvOutputFile::Discard() noexcept {
    if (m_file != nullptr) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    if (m_writePath != m_path) {
        std::error_code ignored;
        std::filesystem::remove(m_writePath, ignored);
    }
}

void CDvOutputFile::Commit() {
    const bool failed = std::ferror(m_file) != 0;
    const int closeResult = std::fclose(m_file);
    const int closeError = errno;
    m_file = nullptr;
    if (failed || closeResult != 0) {
        Discard();
        throw LabInputError(m_path + ": write error (" +
                            (failed ? std::string("a write failed") : Reason(closeError)) + ")");
    }
    if (m_writePath != m_path) {
        std::error_code error;
        std::filesystem::rename(m_writePath, m_finalPath, error);
        if (error) {
            Discard();
            throw LabInputError(m_path + ": cannot create (" + error.message() + ")");
        }
    }
    m_committed = true;
}

} // namespace SIGWEAVE::LAB
