#pragma once

#include <optional>
#include <string>

namespace tovu {

// A run of `python3 --version` done ahead of time as a helper's job (platform::ForkedHelper),
// so that it runs beside the program's other start-up work. Its answer holds what the run
// gave, for python_probe_answer to read back.
std::string python_probe_job();

// What Detector::get_host_python_version would have given, console line included, from a
// python_probe_job's answer. Without one (the helper has gone), the probe runs here and now.
std::optional<std::string> python_probe_answer(const std::optional<std::string>& job_answer);

}  // namespace tovu
