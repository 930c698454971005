/*
 * Creates the ports a caller asks for and ties them together in one DvSystem of plain pointers.
 * The unique_ptr members own the ports, so the pointers in m_system are good only while this
 * object lives. Clock, files and environment are created every time; a port whose flag is false
 * stays unset, and code that needs it must be given a context built with that flag.
 */
#include "sigweave/context/platform_context.h"

#include "sigweave/platform/diagnostics_port.h"
#include "sigweave/platform/display_api.h"
#include "sigweave/platform/graphics_adapters.h"
#include "sigweave/platform/nvapi/nvapi_table.h"
#include "sigweave/platform/player_window.h"
#include "sigweave/platform/processes.h"

namespace SIGWEAVE {

// Members are initialized in the order the class declares them, whatever the order here. m_system
// comes after the port pointers, so each get() reads one already set. It comes before m_log, whose
// address may be stored at this point but not yet used.
CDvPlatformContext::CDvPlatformContext(DvPlatformPorts ports)
    : m_clock(DvCreatePlatformClock()), m_files(DvCreatePlatformFiles()),
      m_environment(DvCreatePlatformEnvironment()),
      m_processes(ports.processes ? DvCreatePlatformProcesses() : nullptr),
      m_playerWindow(ports.playerWindow ? DvCreatePlatformPlayerWindow() : nullptr),
      m_nvapi(ports.nvapi ? DvCreatePlatformNvApiModule() : nullptr),
      m_display(ports.display ? DvCreatePlatformDisplayApi() : nullptr), m_system{.clock = m_clock.get(),
                                                                                  .files = m_files.get(),
                                                                                  .environment =
                                                                                      m_environment.get(),
                                                                                  .processes =
                                                                                      m_processes.get(),
                                                                                  .nvapi = m_nvapi.get(),
                                                                                  .display = m_display.get(),
                                                                                  .playerWindow =
                                                                                      m_playerWindow.get(),
                                                                                  .log = &m_log} {
    if (ports.diagnostics) {
        m_diagnostics = DvCreatePlatformDiagnostics();
        m_system.diagnostics = m_diagnostics.get();
    }
    if (ports.adapters) {
        m_adapters = DvCreatePlatformGraphicsAdapters();
        m_system.adapters = m_adapters.get();
    }
}

// Defined here, where the port headers are included, because unique_ptr needs a port's complete
// type to delete it.
CDvPlatformContext::~CDvPlatformContext() = default;

} // namespace SIGWEAVE
