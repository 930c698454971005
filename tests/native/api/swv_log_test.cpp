// swv_log through the production context's log: whole texts to the file, never to the host callback.
#include "platform/temp_folder.h"
#include "sigweave.h"
#include "sigweave/api/production_system.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace SIGWEAVE {
namespace {

TEST(SwvLog, WritesWholeTextsToTheFileOnlyAndIgnoresNull) {
    testing::CTempFolder programData;
    const char* previous = std::getenv("PROGRAMDATA");
    // Copied at once, because the setenv below may invalidate the text that getenv returned.
    const std::string saved = previous != nullptr ? previous : "";
    ::setenv("PROGRAMDATA", programData.Path().c_str(), 1);

    int calls = 0;
    // The lambda captures nothing, so that it converts to a plain function pointer; the counter
    // travels in the user argument.
    DvProcessLog().SetHostCallback([](void* user, int, const char*) { ++*static_cast<int*>(user); }, &calls);

    const std::string text = "DV entry: " + std::string(2000, 'q') + " failed";
    swv_log(text.c_str());
    swv_log(nullptr);
    EXPECT_EQ(calls, 0);
    DvProcessLog().Format("%s", "Dolby Vision tunnel: routed.");
    EXPECT_EQ(calls, 1) << "the same production log does forward formatted entries";
    // The process log outlives this test, but calls is a local variable, so the callback must be
    // removed before the function returns.
    DvProcessLog().ClearHostCallback();

    const std::string logged = testing::ReadAll(programData.Path() / "LumaForge" / "mpv-dv.log");
    // The match runs from the end of the entry's prefix to its line break, so a text that was cut
    // or split is not found.
    EXPECT_NE(logged.find("] " + text + "\r\n"), std::string::npos);
    EXPECT_NE(logged.find("] Dolby Vision tunnel: routed.\r\n"), std::string::npos);

    if (previous != nullptr) {
        ::setenv("PROGRAMDATA", saved.c_str(), 1);
    } else {
        ::unsetenv("PROGRAMDATA");
    }
}

} // namespace
} // namespace SIGWEAVE
