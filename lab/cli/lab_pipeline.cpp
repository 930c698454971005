/*
 * Creates the library's frame pipeline on the CPU model and supplies the frame options, status and
 * thread count that go with it.
 */
#include "lab/cli/lab_pipeline.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace SIGWEAVE::LAB {

CDvLabPipeline::CDvLabPipeline(uint32_t threads, DvLog& log)
    : m_lines(std::make_shared<std::vector<std::string>>()) {
    DvModelGpuOptions options;
    options.threads = std::max<uint32_t>(threads, 1);
    // The callback holds its own share of the vector, so the lines stay valid whichever of the two
    // is destroyed first.
    std::shared_ptr<std::vector<std::string>> lines = m_lines;
    m_pipeline =
        CDvFramePipeline::Create(CreateDvModelGpu(options, &log), DvGpuDevice{}, log,
                                 [lines](DvLogLevel, std::string_view text) { lines->emplace_back(text); });
    // Create reports failure with a null pointer; throwing here means that Pipeline() can
    // dereference without a check.
    if (!m_pipeline) {
        throw std::runtime_error("the frame pipeline could not be created on the CPU model");
    }
}

DvFrameOptions LabFrameOptions(uint64_t streamId, double presentationTime, bool topLeft,
                               bool fullFrameActiveArea) {
    DvFrameOptions options{};
    options.size = SWV_FRAME_OPTIONS_V1_SIZE;
    options.version = 1;
    options.presentationTime = presentationTime;
    options.streamId = streamId;
    options.topLeft = topLeft ? 1 : 0;
    options.fullFrameActiveArea = fullFrameActiveArea ? 1 : 0;
    options.guiPeak = 200.0f;
    return options;
}

DvFrameStatus LabFrameStatus(const CDvFramePipeline& pipeline) {
    DvFrameStatus status{};
    status.size = SWV_FRAME_STATUS_V2_SIZE;
    status.version = 2;
    if (!pipeline.GetFrameStatus(&status)) {
        // Clears size and version too, so a failed query reads as all zeros.
        status = DvFrameStatus{};
    }
    return status;
}

uint32_t LabDefaultThreads() {
    // hardware_concurrency may return 0 when the count is unknown, which becomes 1; 16 cores give
    // 4.
    return std::clamp<uint32_t>(std::thread::hardware_concurrency(), 1, 4);
}

} // namespace SIGWEAVE::LAB
