// The parts of the configuration that run as steps of the start-up sequence.
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "config/build_profile.h"
#include "config/manager.h"
#include "config/resource_copy.h"
#include "platform/bundle.h"
#include "platform/translation.h"
#include "probe/detector.h"

namespace tovu {
namespace fs = std::filesystem;

void TovuToolsAppConfig::extract_data_files() {
    const auto bundle = platform::bundle_data_dir();
    if (!bundle) return;
    copy_resource_groups(*bundle, fs::absolute(fs::current_path()));
    const std::string ca = (fs::absolute(*bundle) / "certs" / "cacert.pem").string();
    ::setenv("SSL_CERT_FILE", ca.c_str(), 1);
}

std::function<std::string(std::string_view)> TovuToolsAppConfig::setup_translations() {
    const std::string domain(APP_NAME);
    const std::string dir(LOCALE_DIR);
    // The C library's binding may fail; the program's own lookup works regardless.
    platform::bind_c_library_domain(domain, dir);
    auto translator = std::make_shared<platform::Translator>(platform::Translator::open(
        dir, domain, platform::language_candidates(platform::process_environment())));
    return [translator](std::string_view text) { return translator->gettext(text); };
}

}  // namespace tovu
