/*
 * Packs one run of the Python version command into a byte string and later turns that string back
 * into the detector's answer. python_probe_job does the run; python_probe_answer leaves the
 * verdict and the console line to python_version_answer, or probes afresh when the string is
 * absent or malformed.
 */
#include "probe/early_python_probes.h"

#include <cstdint>
#include <cstring>

#include "probe/detector.h"

namespace tovu {
namespace {

// The answer: NOT_STARTED alone, or STARTED, the exit status and the standard output.
constexpr char NOT_STARTED = 'F';
constexpr char STARTED = 'R';

}  // namespace

std::string python_probe_job() {
    platform::ProcessResult run;
    try {
        run = platform::run_process(PYTHON_VERSION_COMMAND);
    } catch (const platform::ProcessStartError&) {
        return std::string(1, NOT_STARTED);
    }
    // Fixed at four bytes, so the output starts at byte 5, after the mark and the status.
    const std::int32_t status = run.exit_status;
    std::string answer(1, STARTED);
    answer.append(reinterpret_cast<const char*>(&status), sizeof status);
    return answer + run.out;
}

std::optional<std::string> python_probe_answer(const std::optional<std::string>& job_answer) {
    if (job_answer && job_answer->size() == 1 && (*job_answer)[0] == NOT_STARTED) {
        return python_version_answer(std::nullopt);
    }
    std::int32_t status = 0;
    if (!job_answer || job_answer->size() < 1 + sizeof status || (*job_answer)[0] != STARTED) {
        return Detector::get_host_python_version();
    }
    std::memcpy(&status, job_answer->data() + 1, sizeof status);
    platform::ProcessResult run;
    run.exit_status = status;
    run.out = job_answer->substr(1 + sizeof status);
    return python_version_answer(run);
}

}  // namespace tovu
