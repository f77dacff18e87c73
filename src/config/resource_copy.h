#pragma once

#include <filesystem>

namespace tovu {

// The folders of the bundle that are copied into the working folder, in this order.
inline constexpr const char* RESOURCE_GROUPS[] = {"locale", "TK-Themes", "tovu-icons"};

// Copies each resource group found in `bundle` into `root` (the working folder): a
// folder's own files first, then its subfolders, in the order the file system lists them;
// links in the bundle count as what they point to, except that folders behind links are
// not entered; other entries (pipes, sockets) are passed over. Each file keeps its
// content, permission bits and times and replaces whatever stood at its name (a link is
// replaced, never written through). Folders are made as needed, without write access for
// group or others.
//
// Other users may share the working folder (/tmp) and must not be able to change what
// the program loads from there. So the copy refuses, throwing std::runtime_error with a
// line that names the path and the reason (what it copied so far stays): a working folder,
// or any folder above it, that belongs to another user than us or root, or that others may
// write to without the sticky bit (whoever could move it could put their own folder in its
// place after the copy); a group folder, or any folder below one, that is a link, belongs
// to another user, or may be written by group or others.
// Other failures throw std::system_error ("cannot write <path>" and the like).
void copy_resource_groups(const std::filesystem::path& bundle, const std::filesystem::path& root);

}  // namespace tovu
