#include "sigweave/api/production_system.h"

#include "sigweave/platform/display_api.h"
#include "sigweave/platform/nvapi/nvapi_table.h"
#include "sigweave/platform/player_window.h"
#include "sigweave/platform/processes.h"

#include <memory>

namespace SIGWEAVE {
namespace {

struct DvProductionPorts {
    std::unique_ptr<IDvClock> clock = DvCreatePlatformClock();
    std::unique_ptr<IDvFiles> files = DvCreatePlatformFiles();
    std::unique_ptr<IDvEnvironment> environment = DvCreatePlatformEnvironment();
    std::unique_ptr<IDvProcesses> processes = DvCreatePlatformProcesses();
    std::unique_ptr<IDvPlayerWindow> playerWindow = DvCreatePlatformPlayerWindow();
    // The driver module (natively one that finds no driver) and the Windows display API (natively none:
    // the display callers then refuse with nothing changed).
    std::unique_ptr<IDvNvApiModule> nvapi = DvCreatePlatformNvApiModule();
    std::unique_ptr<IDvDisplayApi> display = DvCreatePlatformDisplayApi();
    DvSystem system;
    std::unique_ptr<DvLog> log;

    DvProductionPorts() {
        system.clock = clock.get();
        system.files = files.get();
        system.environment = environment.get();
        system.processes = processes.get();
        system.playerWindow = playerWindow.get();
        system.nvapi = nvapi.get();
        system.display = display.get();
        log = std::make_unique<DvLog>(system);
        system.log = log.get();
    }
};

DvProductionPorts& Ports() {
    static DvProductionPorts* ports = new DvProductionPorts;
    return *ports;
}

} // namespace

DvSystem& DvProductionSystem() {
    return Ports().system;
}

DvLog& DvProcessLog() {
    return *Ports().system.log;
}

CDvWindowsBuild& DvProductionWindowsBuild() {
    static auto* build = new CDvWindowsBuild;
    return *build;
}

DvSdrAuthorization& DvProductionSdrAuthorization() {
    static auto* authorization = new DvSdrAuthorization;
    return *authorization;
}

CDvOutputOwnership& DvProductionOwnership() {
    // Never destroyed: the handles must outlive every static destructor until the process ends.
    static auto* ownership = new CDvOutputOwnership(*DvProductionSystem().processes);
    return *ownership;
}

CDvOutputSwitch& DvProductionOutputSwitch() {
    static CDvOutputSwitch* const instance = [] {
        (void)DvProductionSystem().processes->PinLibraryModule(); // unpinned, the switch still works
        return new CDvOutputSwitch(DvProductionSystem());
    }();
    return *instance;
}

} // namespace SIGWEAVE
