#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovu {

// One installable application of the suite.
struct ProjectRecord {
    std::string name;
    std::string description;
    std::string download_url;
    std::string api_url;
    std::optional<std::string> icon_key;
    std::string main_executable;
    std::string symlink_name;
    std::string config_file;
    std::string desktop_file;
    std::optional<std::string> policy_file;
    bool requires_ssl = false;
};

// Project key to record, in catalogue order (the cards show in this order).
class ProjectMap {
  public:
    using Entry = std::pair<std::string, ProjectRecord>;

    ProjectMap() = default;
    explicit ProjectMap(std::vector<Entry> entries) : entries_(std::move(entries)) {}

    // The record of `key`, or nullptr when the catalogue has no such key.
    const ProjectRecord* find(std::string_view key) const;
    const std::vector<Entry>& entries() const { return entries_; }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }
    std::size_t size() const { return entries_.size(); }

  private:
    std::vector<Entry> entries_;
};

// Keyword found in /etc/os-release, and the distribution name it stands for.
struct OsDetectionEntry {
    std::string_view keyword;
    std::string_view distribution;
};

// Distribution name to a text; lookups with a name outside the table fail with the
// name in single quotes, which the managers pass on as the failure's text.
class DistributionTable {
  public:
    using Entry = std::pair<std::string, std::string>;

    DistributionTable() = default;
    explicit DistributionTable(std::vector<Entry> entries) : entries_(std::move(entries)) {}

    // Throws MissingDistribution for a name that is not a key.
    const std::string& at(std::string_view distribution) const;
    const std::string* find(std::string_view distribution) const;
    const std::vector<Entry>& entries() const { return entries_; }

  private:
    std::vector<Entry> entries_;
};

class MissingDistribution : public std::exception {
  public:
    explicit MissingDistribution(std::string_view name);
    const char* what() const noexcept override { return text_.c_str(); }

  private:
    std::string text_;
};

// The installer's compiled-in configuration, built once at start and read-only afterwards.
class TovuToolsAppConfig {
  public:
    static constexpr std::string_view VERSION = "1.1.6";
    static constexpr std::string_view APP_NAME = "tovutoolsinstaller";
    static constexpr int WINDOW_WIDTH = 450;
    static constexpr int WINDOW_HEIGHT = 580;
    static constexpr std::string_view LOCALE_DIR = "./locale/";

    static const std::vector<OsDetectionEntry>& OS_DETECTION();

    std::string WORK_DIR;
    std::string ICONS_DIR;
    std::string THEMES_DIR;
    std::string REDEVO_URL;
    std::string SHARED_LIBS_URL;
    std::string REDEVO_API_URL;
    std::string SHARED_LIBS_API_URL;
    ProjectMap PROJECTS;
    DistributionTable TKINTER_INSTALL_COMMANDS;
    DistributionTable SHARED_LIBS_DESTINATION;

    // Builds the configuration: records the working folder (throws when it cannot be
    // determined) and asks `python_version` once for each destination that embeds it.
    static TovuToolsAppConfig build(
        std::string_view repository_base,
        const std::function<std::optional<std::string>()>& python_version);

    // The configuration of this run; create() must have run first.
    static const TovuToolsAppConfig& instance();
    // Builds the run's configuration from the build profile and the host's python3.
    static const TovuToolsAppConfig& create();
    // The same, with the host Python version asked of `python_version` (it is asked
    // HOST_PYTHON_PROBES times).
    static const TovuToolsAppConfig& create(
        const std::function<std::optional<std::string>()>& python_version);
    // How many destinations embed the host Python version, each asking for it on its own.
    static constexpr int HOST_PYTHON_PROBES = 7;

    // Copies the bundle's resource folders into the working folder and points
    // SSL_CERT_FILE at the bundle's CA file; does nothing outside the bundle.
    static void extract_data_files();
    // Binds the translation domain and returns the lookup (English text in, translated out).
    static std::function<std::string(std::string_view)> setup_translations();
};

// Stands in for the Python version in a destination when the host has no python3.
inline constexpr std::string_view NO_PYTHON_VERSION = "None";

}  // namespace tovu
