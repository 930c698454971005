// A context over this platform's own ports, for the exports and for the tools and test programs that build
// one of their own: it owns the clock, files and environment (and, when asked, the processes port, the
// driver module, the display API and the player window) and a log over them that the context carries.
#pragma once

#include "sigweave/log/log.h"
#include "sigweave/platform/ports.h"

#include <memory>

namespace SIGWEAVE {

// The ports beyond clock, files and environment a context owns; the others stay unset.
struct DvPlatformPorts {
    bool processes = false;
    bool nvapi = false;
    bool display = false;
    bool playerWindow = false;
    bool diagnostics = false;
    bool adapters = false;
};

class CDvPlatformContext {
public:
    explicit CDvPlatformContext(DvPlatformPorts ports = {});
    ~CDvPlatformContext();
    CDvPlatformContext(const CDvPlatformContext&) = delete;
    CDvPlatformContext& operator=(const CDvPlatformContext&) = delete;

    // The context: every owned port set, and its log pointer on Log().
    DvSystem& System() { return m_system; }
    DvLog& Log() { return m_log; }

private:
    std::unique_ptr<IDvClock> m_clock;
    std::unique_ptr<IDvFiles> m_files;
    std::unique_ptr<IDvEnvironment> m_environment;
    std::unique_ptr<IDvProcesses> m_processes;
    std::unique_ptr<IDvPlayerWindow> m_playerWindow;
    std::unique_ptr<IDvNvApiModule> m_nvapi;
    std::unique_ptr<IDvDisplayApi> m_display;
    std::unique_ptr<IDvDiagnostics> m_diagnostics;
    std::unique_ptr<IDvGraphicsAdapters> m_adapters;
    DvSystem m_system;
    DvLog m_log{m_system}; // declared last: destroyed before the ports it writes through
};

} // namespace SIGWEAVE
