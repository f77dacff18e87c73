// Build tool: appends a folder, as a ZIP archive, to an executable, followed by the
// trailer that the program looks for at start ("TOVUBNDL" and the archive's offset).
//   tovu-bundle-pack <program> <data folder> <output>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool add_tree(zip_t* archive, const fs::path& root) {
    std::vector<fs::path> paths;
    for (const auto& entry : fs::recursive_directory_iterator(root)) paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
        const std::string name = fs::relative(path, root).generic_string();
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) return false;
        zip_int64_t index = -1;
        if (S_ISDIR(st.st_mode)) {
            index = zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* source = zip_source_file(archive, path.c_str(), 0, -1);
            if (source == nullptr) return false;
            index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
            if (index < 0) {
                zip_source_free(source);
                return false;
            }
            // Stored, not deflated: most of it is PNG already, and unpacking at every
            // start should cost as little as a copy.
            zip_set_file_compression(archive, index, ZIP_CM_STORE, 0);
        }
        if (index < 0) return false;
        zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>(st.st_mode) << 16);
        zip_file_set_mtime(archive, index, st.st_mtime, 0);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: tovu-bundle-pack <program> <data folder> <output>\n";
        return 2;
    }
    const fs::path program = argv[1], data = argv[2], output = argv[3];
    const fs::path archive_path = output.string() + ".zip.tmp";
    fs::remove(archive_path);
    int error = 0;
    zip_t* archive = zip_open(archive_path.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
    if (archive == nullptr || !add_tree(archive, data) || zip_close(archive) != 0) {
        std::cerr << "tovu-bundle-pack: cannot build the archive of " << data << "\n";
        return 1;
    }

    const fs::path tmp_output = output.string() + ".tmp";
    fs::copy_file(program, tmp_output, fs::copy_options::overwrite_existing);
    const std::uint64_t offset = fs::file_size(tmp_output);
    {
        std::ofstream out(tmp_output, std::ios::binary | std::ios::app);
        std::ifstream in(archive_path, std::ios::binary);
        out << in.rdbuf();
        out.write("TOVUBNDL", 8);
        for (int i = 0; i < 8; ++i) out.put(static_cast<char>((offset >> (8 * i)) & 0xff));
        if (!out) {
            std::cerr << "tovu-bundle-pack: cannot write " << tmp_output << "\n";
            return 1;
        }
    }
    fs::remove(archive_path);
    fs::permissions(tmp_output, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    fs::rename(tmp_output, output);
    return 0;
}
