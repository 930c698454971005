// The frame pipeline of the library on the lab's GPU (the CPU model), as the lab commands drive it.
#pragma once

#include "sigweave/gpu/model/model.h"
#include "sigweave/render/frame_pipeline.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace SIGWEAVE::LAB {

class CDvLabPipeline {
public:
    // The pipeline and its GPU object log into log (which outlives this). Throws std::runtime_error when
    // the pipeline cannot be created (the GPU object failed).
    CDvLabPipeline(uint32_t threads, DvLog& log);

    CDvFramePipeline& Pipeline() { return *m_pipeline; }
    // Lines the pipeline's statistics wrote (refusal reasons, composition notes), oldest first.
    const std::vector<std::string>& StatsLines() const { return *m_lines; }

private:
    std::shared_ptr<std::vector<std::string>> m_lines;
    std::unique_ptr<CDvFramePipeline> m_pipeline;
};

// Version-1 frame options as a player sets them every frame.
DvFrameOptions LabFrameOptions(uint64_t streamId, double presentationTime, bool topLeft,
                               bool fullFrameActiveArea);

// The version-2 status of the last packed frame (zeros before the first).
DvFrameStatus LabFrameStatus(const CDvFramePipeline& pipeline);

// The default number of CPU-model threads: the machine's cores, at most 4.
uint32_t LabDefaultThreads();

} // namespace SIGWEAVE::LAB
