// PositionJumpDetector: decides from the frame's playback position whether playback jumped (a seek or a
// discontinuity), so the frame's DM metadata is marked as a scene refresh.
#pragma once

namespace SIGWEAVE {

class PositionJumpDetector {
public:
    // True for the first position, for a position below the previous one and for a step of more than
    // 1.0 s forwards. The same position again repeats the previous answer and stores nothing.
    [[nodiscard]] bool Check(double position) noexcept;

    // Forgets the previous position (a new stream starts).
    void Reset() noexcept { m_hasLast = false; }

private:
    double m_lastPosition = 0.0;
    bool m_hasLast = false;
    bool m_lastResult = false;
};

} // namespace SIGWEAVE
