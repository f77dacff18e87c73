#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovu::platform {

// One member of a ZIP archive as its central directory describes it.
struct ZipMember {
    std::string name;            // as stored, "/" separated; a folder's ends with "/"
    std::uint64_t size = 0;      // uncompressed size the archive declares
    std::optional<mode_t> mode;  // st_mode bits, when the archive was made on Unix
    std::time_t mtime = 0;       // the Unix time field when there is one, else the DOS time
    std::uint64_t position = 0;  // where its central directory entry sits (for read_member)
    std::uint64_t number = 0;    // its index in the central directory

    bool is_folder() const { return !name.empty() && name.back() == '/'; }
};

// Reads a ZIP archive that occupies `length` bytes from `offset` of an open file: a
// downloaded archive (the whole file) or the one appended to the executable. A thin
// owner of a minizip handle; every failure throws std::runtime_error naming `shown`.
class ZipReader {
  public:
    // Receives a member's bytes piece by piece; the piece is gone after the call.
    using Sink = std::function<void(const char* data, std::size_t size)>;

    // `fd` stays the caller's and must outlive the reader.
    ZipReader(int fd, std::uint64_t offset, std::uint64_t length, std::string shown);
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    // Every member, in central directory order.
    const std::vector<ZipMember>& members() const { return members_; }

    // Inflates `member` into `sink`. Fails when its data is damaged (the CRC-32 disagrees)
    // or longer than its declared size.
    void read_member(const ZipMember& member, const Sink& sink);

    struct Window;  // the archive's bytes as minizip reads them (zip_reader.cpp)

  private:
    std::unique_ptr<Window> window_;
    void* handle_ = nullptr;
    std::string shown_;
    std::vector<ZipMember> members_;
};

}  // namespace tovu::platform
