/*
 * Lists and extracts the members of a zip archive that may lie inside a larger file. The
 * constructor gives minizip a set of callbacks that confine it to a Window of the descriptor, then
 * walks the central directory once and records each member with its position. read_member uses
 * that position to jump straight to the data and passes it on in chunks. All reads go through one
 * minizip handle with one current member, so a sink must not start another read on the same
 * reader.
 */
#include "platform/zip_reader.h"

#include <minizip/unzip.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tovu::platform {

// The archive as minizip's I/O layer sees it: `length` bytes from `offset` of `fd`, read
// with pread so that the file position of the descriptor does not matter. minizip reads
// its headers a byte at a time, so small reads are served from a buffer.
struct ZipReader::Window {
    int fd;
    std::uint64_t offset;
    std::uint64_t length;
    std::uint64_t position = 0;
    bool failed = false;
    std::vector<char> buffer = std::vector<char>(1 << 16);
    // The buffer covers window positions from buffered_at up to buffered_at + buffered; it starts
    // out empty, so the first small read fills it.
    std::uint64_t buffered_at = 0;  // window position of buffer[0]
    std::size_t buffered = 0;
};

namespace {

using Window = ZipReader::Window;

// `stream` is the Window given to unzOpen2_64, which window_open returns unchanged.
Window& window_of(voidpf stream) { return *static_cast<Window*>(stream); }

voidpf window_open(voidpf, const void* window, int) { return const_cast<void*>(window); }

// Reads up to `size` bytes at window position `at`; fewer only at the window's end.
std::size_t read_directly(Window& w, char* out, std::size_t size, std::uint64_t at) {
    // A position past the end leaves nothing to read, where the bare subtraction would wrap to a
    // huge count.
    const std::uint64_t left = at < w.length ? w.length - at : 0;
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, left));
    std::size_t done = 0;
    while (want > 0) {
        const ssize_t n = ::pread(w.fd, out + done, want, static_cast<off_t>(w.offset + at + done));
        if (n < 0 && errno == EINTR) continue;
        // Zero means that the file ends before the window does: the read comes back short, but is
        // not marked as failed.
        if (n <= 0) {
            w.failed = n < 0;
            break;
        }
        done += static_cast<std::size_t>(n);
        want -= static_cast<std::size_t>(n);
    }
    return done;
}

uLong window_read(voidpf, voidpf stream, void* buffer, uLong size) {
    Window& w = window_of(stream);
    auto* out = static_cast<char*>(buffer);
    std::size_t done;
    // A read at least as large as the buffer goes straight to the caller's memory and leaves the
    // buffer as it was.
    if (size >= w.buffer.size()) {
        done = read_directly(w, out, size, w.position);
    } else {
        // Refills unless the whole request is buffered. With positions 0 to 65535 held, 4 bytes at
        // 65534 would reach 65538, so the buffer starts anew at 65534. Near the window's end the
        // refill is short and `available` limits the copy.
        if (w.position < w.buffered_at || w.position + size > w.buffered_at + w.buffered) {
            w.buffered_at = w.position;
            w.buffered = read_directly(w, w.buffer.data(), w.buffer.size(), w.position);
        }
        const std::uint64_t available = w.buffered_at + w.buffered - w.position;
        done = static_cast<std::size_t>(std::min<std::uint64_t>(size, available));
        std::memcpy(out, w.buffer.data() + (w.position - w.buffered_at), done);
    }
    w.position += done;
    return static_cast<uLong>(done);
}

uLong window_write(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T window_tell(voidpf, voidpf stream) { return window_of(stream).position; }

long window_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    Window& w = window_of(stream);
    if (origin == ZLIB_FILEFUNC_SEEK_SET) {
        if (offset > w.length) return -1;
        w.position = offset;
        return 0;
    }
    // Relative seeks go backwards too: minizip passes a negative step cast to unsigned.
    const auto base =
        static_cast<std::int64_t>(origin == ZLIB_FILEFUNC_SEEK_CUR ? w.position : w.length);
    const auto step = static_cast<std::int64_t>(offset);
    // Checked before adding, so the sum cannot overflow. At position 100 of 1000, steps from -100
    // to 900 pass; landing exactly on the end is allowed.
    if (step < -base || step > static_cast<std::int64_t>(w.length) - base) return -1;
    w.position = static_cast<std::uint64_t>(base + step);
    return 0;
}

// Nothing to release: the Window belongs to the reader, and the descriptor is left open.
int window_close(voidpf, voidpf) { return 0; }

int window_error(voidpf, voidpf stream) { return window_of(stream).failed ? 1 : 0; }

// Starts at the last byte, the highest one: 55 54 gives 0x5455. At most four bytes fit the result.
std::uint32_t little_endian(const unsigned char* bytes, int count) {
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

// The modification time of the "UT" extra field (Unix seconds), which archivers made on
// Unix write beside the DOS time; the DOS time is local and only good to two seconds.
std::optional<std::time_t> unix_time_field(const unsigned char* extra, std::size_t size) {
    std::size_t at = 0;
    // Each field has a two-byte id, a two-byte length and then its data; one whose length runs
    // past the end stops the scan.
    while (at + 4 <= size) {
        const std::uint32_t id = little_endian(extra + at, 2);
        const std::uint32_t length = little_endian(extra + at + 2, 2);
        if (at + 4 + length > size) break;
        // Five bytes are the flag byte and a four-byte time; bit 0 of the flags says that the
        // modification time is present.
        if (id == 0x5455 && length >= 5 && (extra[at + 4] & 1) != 0) {
            return static_cast<std::time_t>(
                static_cast<std::int32_t>(little_endian(extra + at + 5, 4)));
        }
        at += 4 + length;
    }
    return std::nullopt;
}

std::time_t dos_time(const tm_unz& date) {
    std::tm t{};
    // minizip gives the full year, so 2024 becomes 124; its months already count from 0 as in
    // std::tm.
    t.tm_year = static_cast<int>(date.tm_year) - 1900;
    t.tm_mon = static_cast<int>(date.tm_mon);
    t.tm_mday = static_cast<int>(date.tm_mday);
    t.tm_hour = static_cast<int>(date.tm_hour);
    t.tm_min = static_cast<int>(date.tm_min);
    t.tm_sec = static_cast<int>(date.tm_sec);
    // Lets mktime work out whether daylight saving time applied on that date.
    t.tm_isdst = -1;
    return std::mktime(&t);
}

constexpr unsigned HOST_UNIX = 3;  // "version made by", high byte

}  // namespace

ZipReader::ZipReader(int fd, std::uint64_t offset, std::uint64_t length, std::string shown)
    : window_(new Window{fd, offset, length}), shown_(std::move(shown)) {
    zlib_filefunc64_def io{};
    io.zopen64_file = window_open;
    io.zread_file = window_read;
    io.zwrite_file = window_write;
    io.ztell64_file = window_tell;
    io.zseek64_file = window_seek;
    io.zclose_file = window_close;
    io.zerror_file = window_error;
    handle_ = unzOpen2_64(window_.get(), &io);
    if (handle_ == nullptr) throw std::runtime_error("Not a zip archive: '" + shown_ + "'");

    std::vector<char> name(65536);
    std::vector<unsigned char> extra(65536);
    // Any status but UNZ_OK and the end of the list is treated as damage, so a broken directory
    // never passes for a shorter one.
    for (int status = unzGoToFirstFile(handle_); status != UNZ_END_OF_LIST_OF_FILE;
         status = unzGoToNextFile(handle_)) {
        unz_file_info64 info;
        unz64_file_pos position;
        if (status != UNZ_OK ||
            unzGetCurrentFileInfo64(handle_, &info, name.data(), name.size(), extra.data(),
                                    extra.size(), nullptr, 0) != UNZ_OK ||
            unzGetFilePos64(handle_, &position) != UNZ_OK) {
            // Closed by hand, because the destructor does not run when the constructor throws.
            unzClose(handle_);
            throw std::runtime_error("Damaged zip archive: '" + shown_ + "'");
        }
        ZipMember member;
        member.name.assign(name.data(), std::min<std::size_t>(info.size_filename, name.size()));
        member.size = info.uncompressed_size;
        // Unix archivers keep st_mode in the upper half of the external attributes: 0x81A40000
        // gives 0x81A4, octal 100644. For other hosts the member's initial mode stays.
        if ((info.version >> 8) == HOST_UNIX)
            member.mode = static_cast<mode_t>(info.external_fa >> 16);
        // The DOS time only when needed: mktime consults the time zone at every call.
        const auto unix_time = unix_time_field(
            extra.data(), std::min<std::size_t>(info.size_file_extra, extra.size()));
        member.mtime = unix_time ? *unix_time : dos_time(info.tmu_date);
        member.position = position.pos_in_zip_directory;
        member.number = position.num_of_file;
        members_.push_back(std::move(member));
    }
}

ZipReader::~ZipReader() { unzClose(handle_); }

// Sizes and checksum are known only at the end, so the sink may already have received data when
// this throws; the caller must then discard it.
void ZipReader::read_member(const ZipMember& member, const Sink& sink) {
    const std::string what = "'" + member.name + "' in '" + shown_ + "'";
    const unz64_file_pos position{member.position, member.number};
    if (unzGoToFilePos64(handle_, &position) != UNZ_OK || unzOpenCurrentFile(handle_) != UNZ_OK)
        throw std::runtime_error("Cannot read " + what);
    char buffer[65536];
    std::uint64_t total = 0;
    int n = 0;
    try {
        while ((n = unzReadCurrentFile(handle_, buffer, sizeof buffer)) > 0) {
            total += static_cast<std::uint64_t>(n);
            // Stops before the sink gets this chunk, so it never receives more than the listed
            // size; the check after the loop then throws.
            if (total > member.size) break;
            sink(buffer, static_cast<std::size_t>(n));
        }
    } catch (...) {
        // Without this the handle would keep the member open after the sink's exception.
        unzCloseCurrentFile(handle_);
        throw;
    }
    // minizip reports a checksum mismatch only here, once the member has been read to its end, so
    // the result has to be checked.
    const int closed = unzCloseCurrentFile(handle_);
    if (n < 0 || total != member.size || closed != UNZ_OK)
        throw std::runtime_error("Damaged member " + what);
}

}  // namespace tovu::platform
