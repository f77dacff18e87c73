#pragma once

#include <optional>
#include <string>

#include "platform/started_process.h"

namespace tovu {

// One run of `python3 --version` started ahead of the moment its answer is asked for, so that
// it runs beside the program's other start-up work. collect() gives exactly what
// Detector::get_host_python_version would have given at that moment, console line included.
class EarlyPythonProbe {
  public:
    EarlyPythonProbe();
    std::optional<std::string> collect();

  private:
    std::optional<platform::StartedProcess> process_;  // nothing when it could not start
};

}  // namespace tovu
