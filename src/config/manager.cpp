/*
 * Assembles the installer's settings in one pass and holds the one copy that instance() hands out.
 * create() passes the build profile's repository address to build() and stores the result, so it
 * has to run before instance(). The lookup tables are vectors scanned front to back, which keeps
 * the order written here. OS_DETECTION and both distribution tables carry the same eleven names; a
 * name spelled differently in one would miss in the others.
 */
#include "config/manager.h"

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "config/build_profile.h"
#include "probe/detector.h"

namespace tovu {

// The result points into entries_, so it is valid only while this map lives. With a repeated key
// the first entry wins.
const ProjectRecord* ProjectMap::find(std::string_view key) const {
    for (const auto& [k, record] : entries_) {
        if (k == key) return &record;
    }
    return nullptr;
}

MissingDistribution::MissingDistribution(std::string_view name)
    : text_("'" + std::string(name) + "'") {}

const std::string* DistributionTable::find(std::string_view distribution) const {
    for (const auto& [name, value] : entries_) {
        if (name == distribution) return &value;
    }
    return nullptr;
}

// Builds on find(), so the match is exact and case-sensitive: "ubuntu" misses "Ubuntu" and throws
// with the text 'ubuntu'.
const std::string& DistributionTable::at(std::string_view distribution) const {
    if (const std::string* value = find(distribution)) return *value;
    throw MissingDistribution(distribution);
}

const std::vector<OsDetectionEntry>& TovuToolsAppConfig::OS_DETECTION() {
    // The first keyword found wins, so the derivatives come before their bases.
    static const std::vector<OsDetectionEntry> TABLE = {
        {"mint", "Linux Mint"},
        {"pop", "Pop!_OS"},
        {"manjaro", "Manjaro"},
        {"garuda", "Garuda Linux"},
        {"endeavouros", "EndeavourOS"},
        {"fedora", "Fedora"},
        {"tumbleweed", "SUSE Tumbleweed"},
        {"leap", "SUSE Leap"},
        {"arch", "Arch Linux"},
        {"ubuntu", "Ubuntu"},
        {"debian", "Debian"},
    };
    return TABLE;
}

TovuToolsAppConfig TovuToolsAppConfig::build(
    std::string_view repository_base,
    const std::function<std::optional<std::string>()>& python_version) {
    TovuToolsAppConfig c;
    c.WORK_DIR = std::filesystem::current_path().string();
    c.ICONS_DIR = (std::filesystem::path(c.WORK_DIR) / "tovu-icons").string();
    c.THEMES_DIR = (std::filesystem::path(c.WORK_DIR) / "TK-Themes").string();

    // The paths below start with a slash, so the base must come without a trailing one.
    const std::string base(repository_base);
    c.REDEVO_URL = base + "/vorlek/Tarn-Ix/archive/main.zip";
    c.SHARED_LIBS_URL = base + "/vorlek/shared_libs/archive/main.zip";
    c.REDEVO_API_URL = base + "/api/v1/repos/vorlek/Tarn-Ix/releases";
    c.SHARED_LIBS_API_URL = base + "/api/v1/repos/vorlek/shared_libs/releases";

    // The records copy the addresses, so the four URL fields must be filled before this point.
    c.PROJECTS = ProjectMap({
        {"redevo",
         ProjectRecord{"Tarn-Ix", "WireGuard VPN Manager with GUI", c.REDEVO_URL, c.REDEVO_API_URL,
                       "icon_vpn", "redevo.py", "redevo", "ti_app_config.py", "Tarn-Ix.desktop",
                       "org.keyseal.policy", true}},
        {"skrivo", ProjectRecord{"Skrivo", "System Log Viewer with GUI", c.SHARED_LIBS_URL,
                                 c.SHARED_LIBS_API_URL, "icon_log", "skrivo.py", "skrivo",
                                 "skriv_app_config.py", "Skrivo.desktop", std::nullopt, false}},
    });

    const std::string apt = "apt install -y python3-tk";
    const std::string pacman = "pacman -S --noconfirm tk";
    const std::string zypper = "zypper install -y python3-tk";
    c.TKINTER_INSTALL_COMMANDS = DistributionTable({
        {"Ubuntu", apt},
        {"Debian", apt},
        {"Linux Mint", apt},
        {"Pop!_OS", apt},
        {"Fedora", "dnf install -y python3-tkinter"},
        {"Arch Linux", pacman},
        {"Manjaro", pacman},
        {"Garuda Linux", pacman},
        {"EndeavourOS", pacman},
        {"SUSE Tumbleweed", zypper},
        {"SUSE Leap", zypper},
    });

    // Each of the seven entries asks the host on its own, as the table is built.
    const std::string debian_dest = "/usr/lib/python3/dist-packages/shared_libs";
    // A version of "3.12" gives /usr/lib64/python3.12/site-packages/shared_libs; without a version
    // the folder becomes pythonNone, so the table still gets an entry instead of failing.
    auto lib64_dest = [&python_version] {
        const std::optional<std::string> version = python_version();
        return "/usr/lib64/python" + version.value_or(std::string(NO_PYTHON_VERSION)) +
               "/site-packages/shared_libs";
    };
    std::vector<DistributionTable::Entry> dest;
    for (const char* name : {"Ubuntu", "Debian", "Linux Mint", "Pop!_OS"}) {
        dest.emplace_back(name, debian_dest);
    }
    // The number of names here must stay equal to HOST_PYTHON_PROBES, since each one calls
    // python_version again.
    for (const char* name : {"Fedora", "Arch Linux", "Manjaro", "Garuda Linux", "EndeavourOS",
                             "SUSE Tumbleweed", "SUSE Leap"}) {
        dest.emplace_back(name, lib64_dest());
    }
    c.SHARED_LIBS_DESTINATION = DistributionTable(std::move(dest));
    return c;
}

namespace {
// A static inside a function is made on first call, so its use does not depend on the
// initialization order of other source files. It starts out null, which instance() tests for.
std::unique_ptr<TovuToolsAppConfig>& current_config() {
    static std::unique_ptr<TovuToolsAppConfig> config;
    return config;
}
}  // namespace

const TovuToolsAppConfig& TovuToolsAppConfig::instance() {
    if (!current_config()) throw std::logic_error("configuration used before it was built");
    return *current_config();
}

const TovuToolsAppConfig& TovuToolsAppConfig::create() {
    return create(&Detector::get_host_python_version);
}

const TovuToolsAppConfig& TovuToolsAppConfig::create(
    const std::function<std::optional<std::string>()>& python_version) {
    // build() finishes before the assignment, so if it throws, an earlier configuration stays in
    // place. A second successful call destroys the old object, and references obtained from
    // instance() before it then dangle.
    current_config() = std::make_unique<TovuToolsAppConfig>(
        build(build_profile().repository_base, python_version));
    return *current_config();
}

}  // namespace tovu
