#pragma once

// The answers to the desktop's "are you alive?" ping that x_ping_driver recorded, one line
// per ping: "SENT_MS ANSWER_MS", or "SENT_MS lost" for one never answered.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace tovu::test {

// Each ping's answer time in milliseconds, or -1 for one that never came.
inline std::vector<long> ping_answer_times(const std::filesystem::path& file) {
    std::vector<long> times;
    std::istringstream lines(std::filesystem::exists(file) ? read_file(file) : "");
    for (std::string sent, answer; lines >> sent >> answer;) {
        times.push_back(answer == "lost" ? -1 : std::stol(answer));
    }
    return times;
}

// At least `at_least` pings, every one answered: the median within the 200 ms a desktop user
// notices, none near the 5 s after which a desktop offers to force-quit the window (a loaded
// test machine, a sanitized build and a slow disk's fsync are allowed some slack;
// bench/alive.sh measures).
inline void expect_pings_answered(const std::filesystem::path& file, std::size_t at_least) {
    auto times = ping_answer_times(file);
    std::string seen = "answer times in ms (-1: none):";
    for (const long t : times) seen += " " + std::to_string(t);
    SCOPED_TRACE(seen);
    ASSERT_GE(times.size(), at_least) << "too few pings: the phase was shorter than planned";
    EXPECT_EQ(std::count(times.begin(), times.end(), -1L), 0) << "pings left unanswered";
    std::sort(times.begin(), times.end());
    EXPECT_LE(times[times.size() / 2], 200) << "median answer time";
    EXPECT_LE(times.back(), 2000) << "slowest answer";
}

}  // namespace tovu::test
