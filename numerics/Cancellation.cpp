#include "numerics/Cancellation.h"

namespace nlayered {
namespace {

// The flag of the call this thread is working on; no state of the library
// beyond one call.
thread_local const std::atomic<bool>* t_flag = nullptr;

}  // namespace

CancellationScope::CancellationScope(const std::atomic<bool>* flag) noexcept : m_previous(t_flag) { t_flag = flag; }

CancellationScope::~CancellationScope() { t_flag = m_previous; }

const std::atomic<bool>* CancellationFlag() noexcept { return t_flag; }

bool CancellationRequested() noexcept {
    const std::atomic<bool>* flag = t_flag;
    return flag != nullptr && flag->load(std::memory_order_relaxed);
}

void ThrowIfCancelled() {
    if (CancellationRequested()) throw Cancelled();
}

}  // namespace nlayered
