#pragma once

#include <string>
#include <string_view>

#include "config/manager.h"

namespace tovu {

// The one place that answers questions about the suite's applications. Keeps nothing
// between calls: every answer is worked out anew from the file system or the network.
class AppManager {
  public:
    // Refers to `projects` (the configuration's PROJECTS by default); does not copy it.
    explicit AppManager(const ProjectMap& projects);
    AppManager();

    const ProjectMap& projects;

    const ProjectRecord* get_project_info(std::string_view project_key) const;
    const ProjectMap& get_all_projects() const { return projects; }
    bool is_installed(std::string_view project_key) const;
    std::string get_installed_version(std::string_view project_key) const;
    std::string get_latest_version(std::string_view project_key) const;
    bool check_other_apps_installed(std::string_view exclude_key) const;
};

// The version text of a configuration module's content (pure part of
// get_installed_version): "Unknown" when no line qualifies.
std::string read_version_line(std::string_view content);

}  // namespace tovu
