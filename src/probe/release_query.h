#pragma once

#include <string>

#include "probe/network.h"

namespace tovu {

// Time limit of the release query.
inline constexpr double RELEASE_QUERY_LIMIT_SECONDS = 10.0;
// The most of a releases answer that is read; a longer one is a failure.
inline constexpr std::size_t RELEASE_BODY_LIMIT = 1024 * 1024;

// Fetches and interprets the releases list at `url`, each wait bounded by `limit` seconds;
// prints nothing. GiteaUpdate::api_down is this with its fixed limit, plus the console
// line for a reported failure.
ReleaseAnswer fetch_release_answer(const std::string& url, double limit);

}  // namespace tovu
