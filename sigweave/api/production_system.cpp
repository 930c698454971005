#include "sigweave/api/production_system.h"

#include "sigweave/context/platform_context.h"
#include "sigweave/platform/processes.h"

#include <atomic>

namespace SIGWEAVE {
namespace {

std::atomic<CDvOutputSwitch*> g_outputSwitch{nullptr};

// Every port of the platform: the driver module (natively one that finds no driver) and the Windows display
// API (natively none: the display callers then refuse with nothing changed) among them.
CDvPlatformContext& Ports() {
    static auto* ports = new CDvPlatformContext({.processes = true,
                                                 .nvapi = true,
                                                 .display = true,
                                                 .playerWindow = true,
                                                 .diagnostics = true,
                                                 .adapters = true});
    return *ports;
}

} // namespace

DvSystem& DvProductionSystem() {
    return Ports().System();
}

DvLog& DvProcessLog() {
    return Ports().Log();
}

CDvOutputContext& DvProductionOutputContext() {
    static auto* context = new CDvOutputContext;
    return *context;
}

CDvOutputOwnership& DvProductionOwnership() {
    // Never destroyed: the handles must outlive every static destructor until the process ends.
    static auto* ownership = new CDvOutputOwnership(*DvProductionSystem().processes);
    return *ownership;
}

CDvExitGuardStart& DvProductionExitGuard() {
    static auto* guard = new CDvExitGuardStart(DvProductionSystem(), DvProductionOwnership());
    return *guard;
}

CDvOutputSwitch* DvProductionOutputSwitchIfCreated() {
    return g_outputSwitch.load();
}

CDvOutputSwitch& DvProductionOutputSwitch() {
    static CDvOutputSwitch* const instance = [] {
        (void)DvProductionSystem().processes->PinLibraryModule(); // unpinned, the switch still works
        auto* created =
            new CDvOutputSwitch(DvOutputSwitchServices{DvProductionSystem(), DvProductionOutputContext(),
                                                       DvProductionOwnership(), DvProductionExitGuard()});
        g_outputSwitch.store(created);
        return created;
    }();
    return *instance;
}

CDvPollCache& DvProductionPollCache() {
    static auto* cache = new CDvPollCache;
    return *cache;
}

} // namespace SIGWEAVE
