#include "sigweave/metadata/position_jump_detector.h"

namespace SIGWEAVE {

bool PositionJumpDetector::Check(double position) noexcept {
    bool result = true;
    if (m_hasLast) {
        if (position == m_lastPosition) {
            return m_lastResult; // a repeated position (paused, or the same frame twice) stores nothing
        }
        result = position < m_lastPosition || position - m_lastPosition > 1.0;
    }
    m_lastPosition = position;
    m_hasLast = true;
    m_lastResult = result;
    return result;
}

} // namespace SIGWEAVE
