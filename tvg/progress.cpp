#include "tvg/progress.h"
#include "tvg/decodehint.h"

#include <chrono>

namespace tvg {
namespace {

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Asking for interruption can mean looking at the window system's queue; a few times a
// second per conversion is enough for a click to feel immediate.
constexpr int64_t kCheckIntervalNs = 20'000'000;

thread_local DecodeSizeHint* t_hint = nullptr;

} // namespace

ProgressScope::ProgressScope(oPROGRESS* progress, uint32_t fullScale) : m_progress(progress) {
    if (!m_progress)
        return;
    m_progress->oFullScale(fullScale ? fullScale : 1);
    m_progress->oStart();
    m_lastCheckNs = NowNs();
    m_interrupted = m_progress->oCheckInterrupt();
}

ProgressScope::~ProgressScope() {
    if (m_progress)
        m_progress->oEnd();
}

bool ProgressScope::Update(uint32_t value) {
    if (!m_progress)
        return true;
    if (m_interrupted)
        return false;
    m_progress->oUpdate(value);
    const int64_t now = NowNs();
    if (now - m_lastCheckNs >= kCheckIntervalNs) {
        m_lastCheckNs = now;
        m_interrupted = m_progress->oCheckInterrupt();
    }
    return !m_interrupted;
}

DecodeSizeHint::DecodeSizeHint(int width, int height) : m_width(width), m_height(height), m_outer(t_hint) {
    t_hint = this;
}

DecodeSizeHint::~DecodeSizeHint() { t_hint = m_outer; }

bool DecodeSizeHint::Current(int& width, int& height) {
    if (!t_hint || t_hint->m_width <= 0 || t_hint->m_height <= 0)
        return false;
    width = t_hint->m_width;
    height = t_hint->m_height;
    return true;
}

} // namespace tvg
