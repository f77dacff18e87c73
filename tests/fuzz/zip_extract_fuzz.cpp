// ZIP archives from outside: the downloaded application archives (extract_zip) and the
// archive appended to the executable (extract_zip_at). Each input is written to a file and
// unpacked by each reader into a fresh folder nested a few levels deep in a case folder;
// afterwards the case folder may hold nothing but the input, the nesting and the output,
// and the output nothing but plain files and folders (no link, which a later member could
// write through). Unpacking errors are fine; escaping or crashing is not.
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>

#include "engine/zip_extract.h"
#include "platform/bundle.h"

namespace fs = std::filesystem;

namespace {

// Where the output folder sits inside the case folder: a member that climbs out with ".."
// lands in one of these folders and is seen.
const fs::path NESTING = "n1/n2/n3/n4";
constexpr std::size_t MAX_INPUT = 3000;

fs::path g_base;

void remove_base() {
    std::error_code ignored;
    if (!g_base.empty()) fs::remove_all(g_base, ignored);
}

[[noreturn]] void fail(const char* reader, const std::string& what, const fs::path& path) {
    std::fprintf(stderr, "%s: %s: %s\n", reader, what.c_str(), path.c_str());
    std::abort();
}

void check_case_folder(const char* reader, const fs::path& case_folder) {
    const fs::path output = NESTING / "out";
    std::error_code ec;
    for (fs::recursive_directory_iterator it(case_folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        const fs::path relative = it->path().lexically_relative(case_folder);
        const fs::file_status status = it->symlink_status();
        const auto [step, rest] =
            std::mismatch(relative.begin(), relative.end(), output.begin(), output.end());
        const bool inside_output = rest == output.end();
        const bool on_the_way = step == relative.end() && fs::is_directory(status);
        if (relative == "input.zip") continue;
        if (!inside_output && !on_the_way) fail(reader, "written outside the target", relative);
        if (inside_output && !fs::is_regular_file(status) && !fs::is_directory(status))
            fail(reader, "neither a plain file nor a folder", relative);
    }
    if (ec) fail(reader, "cannot walk the case folder: " + ec.message(), case_folder);
}

void run_reader(const char* reader, const std::uint8_t* data, std::size_t size,
                const std::function<void(const fs::path&, const fs::path&)>& extract) {
    static unsigned serial = 0;
    const fs::path case_folder = g_base / std::to_string(serial++);
    fs::create_directories(case_folder / NESTING);
    const fs::path input = case_folder / "input.zip";
    {
        std::ofstream out(input, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out) fail(reader, "cannot write the input", input);
    }
    try {
        extract(input, case_folder / NESTING / "out");
    } catch (const std::exception&) {
        // A refused or broken archive: what was written so far is checked all the same.
    }
    check_case_folder(reader, case_folder);
    std::error_code ec;
    fs::remove_all(case_folder, ec);
    if (ec) fail(reader, "cannot clean up: " + ec.message(), case_folder);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tovu-zip-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    g_base = pattern;
    std::atexit(remove_base);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A longer archive could name a path beyond PATH_MAX, which the walk and the clean-up
    // cannot follow; small archives cover the format well enough.
    if (size > MAX_INPUT) return 0;
    run_reader("extract_zip", data, size, [](const fs::path& zip, const fs::path& target) {
        tovu::extract_zip(zip.string(), target.string());
    });
    run_reader("extract_zip_at", data, size, [](const fs::path& zip, const fs::path& target) {
        fs::create_directories(target);
        tovu::platform::extract_zip_at(zip, {0, fs::file_size(zip)}, target);
    });
    return 0;
}
