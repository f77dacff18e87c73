#include "probe/early_python_probe.h"

#include "probe/detector.h"

namespace tovu {

EarlyPythonProbe::EarlyPythonProbe() {
    try {
        process_.emplace(PYTHON_VERSION_COMMAND);
    } catch (const platform::ProcessStartError&) {
        // Answered when collected, as a python3 that cannot be run.
    }
}

std::optional<std::string> EarlyPythonProbe::collect() {
    if (!process_) return python_version_answer(std::nullopt);
    return python_version_answer(process_->finish());
}

}  // namespace tovu
