#include "numerics/Parallel.h"

#include <system_error>
#include <thread>
#include <vector>

#include "numerics/FloatingPoint.h"

namespace nlayered {

unsigned CoreCount() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}

void RunOnAllCores(const std::function<void()>& work) {
    std::vector<std::thread> helpers;
    helpers.reserve(CoreCount() - 1);
    for (unsigned i = 1; i < CoreCount(); ++i) {
        // A thread the system will not start leaves its share to the others:
        // the work is pulled from shared counters, so it still gets done.
        try {
            helpers.emplace_back([&work] {
                SetFloatingPointMode();
                work();
            });
        } catch (const std::system_error&) {
            break;
        }
    }
    work();
    for (std::thread& helper : helpers) helper.join();
}

}  // namespace nlayered
