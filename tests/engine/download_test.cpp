// Archive extraction with crafted archives, and the download from the repository server.
#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <sys/stat.h>

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/download_manager.h"
#include "engine/zip_extract.h"
#include "platform/process.h"
#include "support/test_env.h"

namespace tovu {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// Tests the unpacking of ZIP archives and the download that ends in it, using archives built on
// the spot. One helper writes members under names and link modes taken as given, another deflates
// zeros and lets the declared size differ from the real one, and their files go to extract_zip
// directly or, as base64 text, into the control JSON of a local repository server. The extraction
// tests then look at the target folder and at what lies beside it. The download tests share a
// fixture that redirects two environment variables before each test and puts them back after, and
// they check the progress messages, the target and the leftover ZIP files.
struct Member {
    std::string name;
    std::string content;  // a symbolic link's target for a link
    bool symlink = false;
};

// Writes a ZIP archive whose members carry exactly the given names.
void write_zip(const fs::path& path, const std::vector<Member>& members) {
    zipFile archive = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    // ASSERT returns from this helper only, so the calling test runs on after a failure here; the
    // failure is still recorded.
    ASSERT_NE(archive, nullptr) << path;
    for (const Member& m : members) {
        zip_fileinfo info{};
        // ZIP keeps the Unix mode in the upper 16 bits of the external attributes, hence the
        // shift. The link's target is stored as ordinary member content.
        if (m.symlink) info.external_fa = (S_IFLNK | 0777u) << 16;
        // The high byte 3 names Unix as the creating system, which tells readers to take the
        // external attributes as a Unix mode. Without it the link bits need not be seen as a link.
        const unsigned long made_on_unix = (3 << 8) | 20;
        ASSERT_EQ(
            zipOpenNewFileInZip4_64(archive, m.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                    Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                    Z_DEFAULT_STRATEGY, nullptr, 0, made_on_unix, 0, 0),
            ZIP_OK)
            << m.name;
        // A member with empty content, such as "folder/", gets a header and no data.
        if (!m.content.empty()) {
            ASSERT_EQ(zipWriteInFileInZip(archive, m.content.data(),
                                          static_cast<unsigned>(m.content.size())),
                      ZIP_OK);
        }
        ASSERT_EQ(zipCloseFileInZip(archive), ZIP_OK);
    }
    // Closing writes the central directory, the index that readers start from, so the file is no
    // complete archive before this.
    ASSERT_EQ(zipClose(archive, nullptr), ZIP_OK);
}

// A ZIP archive whose member `name` is `size` zero bytes deflated (about a thousandth of
// that on disk) and declared as `declared` bytes: a zip bomb, honest or lying about its size.
std::string zero_bomb(const fs::path& path, const std::string& name, std::uint64_t size,
                      std::uint64_t declared) {
    z_stream z{};
    // Negative window bits give raw deflate without a zlib header, the form in which ZIP stores
    // its members.
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_RLE), Z_OK);
    std::vector<unsigned char> zeros(1 << 20, 0), out(1 << 16);
    std::string compressed;
    uLong crc = crc32(0L, Z_NULL, 0);
    // Works through the zeros in pieces of at most 1 MiB, so a 260 MiB member takes 260 rounds and
    // never sits in memory whole. There is no loop condition because size 0 also needs one round,
    // to finish the stream.
    for (std::uint64_t left = size;;) {
        const auto piece = static_cast<uInt>(std::min<std::uint64_t>(left, zeros.size()));
        left -= piece;
        // The checksum covers the real, uncompressed bytes; a lying archive therefore differs from
        // an honest one only in its declared size.
        crc = crc32(crc, zeros.data(), piece);
        z.next_in = zeros.data();
        z.avail_in = piece;
        // Only the last piece may finish the stream: left has already been reduced, so it is 0
        // exactly when this piece is the final one.
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        int status;
        // A completely filled output buffer may mean that deflate holds more, so it is called
        // again until some room is left over.
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            status = deflate(&z, flush);
            compressed.append(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
        } while (z.avail_out == 0);
        if (status == Z_STREAM_END) break;
    }
    deflateEnd(&z);

    zipFile archive = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    zip_fileinfo info{};
    // The 1 after the compression level selects raw mode: minizip stores the given bytes as
    // already deflated. That is what lets the caller supply the size and checksum at closing.
    EXPECT_EQ(zipOpenNewFileInZip2_64(archive, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                      Z_DEFLATED, 9, 1, 0),
              ZIP_OK);
    zipWriteInFileInZip(archive, compressed.data(), static_cast<unsigned>(compressed.size()));
    // In raw mode minizip cannot know the uncompressed size, so it records whatever declared says,
    // for example 1024 for a member that inflates to 4 MiB.
    zipCloseFileInZipRaw64(archive, declared, crc);
    zipClose(archive, nullptr);
    return read_file(path);
}

// Encodes three bytes as four letters and pads the last group with "=". The single byte "M" (77)
// gives n = 77 << 16, whose top two groups of six bits are 19 and 16, so the text is "TQ==". Empty
// input gives empty text.
std::string base64(const std::string& bytes) {
    static const char* letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // The cast matters where char is signed: a byte above 127 would otherwise spread its sign
        // into the higher bits.
        std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
        for (std::size_t k = 0; k < 4; ++k)
            text += i + k <= bytes.size() ? letters[(n >> (18 - 6 * k)) & 63] : '=';
    }
    return text;
}

// Every path below `root`, relative to it, links not followed.
std::set<std::string> tree(const fs::path& root) {
    std::set<std::string> paths;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        paths.insert(fs::relative(it->path(), root).string());
    }
    return paths;
}

// A ".." is dropped and does not take back the part before it: "a/../../b" gives a and b, not b
// alone. Names with nothing else in them give no parts, and a backslash is an ordinary character,
// not a separator.
TEST(ZipExtract, MemberNamesAreCutIntoPartsInsideTheTarget) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"a/b.txt", {"a", "b.txt"}},
        {"/etc/passwd", {"etc", "passwd"}},
        {"../../x", {"x"}},
        {"a/../../b", {"a", "b"}},
        {"./a//b/./c", {"a", "b", "c"}},
        {"dir/", {"dir"}},
        {"..", {}},
        {"/", {}},
        {"", {}},
        {"a\\..\\b", {"a\\..\\b"}},
    };
    for (const auto& [name, parts] : cases) EXPECT_EQ(member_path_parts(name), parts) << name;
}

TEST(ZipExtract, CraftedNamesAndLinksLandInsideTheTarget) {
    TempDir dir("engine-zip");
    const fs::path target = dir / "target";
    const fs::path archive = dir / "crafted.zip";
    const std::string absolute = (dir / "absolute.txt").string();
    write_zip(archive, {
                           {"../escape.txt", "escape"},
                           {"a/../../b.txt", "b"},
                           {absolute, "absolute"},
                           {"./dot/x.txt", "x"},
                           {"folder/", ""},
                           {"folder/sub/file.txt", "file"},
                           {"link", "../outside-secret", true},
                           {"abs-link", "/etc", true},
                       });

    // The archive really carries the crafted names (zipinfo lists them raw).
    const auto listing = platform::run_process({"unzip", "-Z1", archive.string()});
    // The added line break lets the search match whole lines even though this name may be the
    // first one listed.
    EXPECT_NE(("\n" + listing.out).find("\n../escape.txt\n"), std::string::npos) << listing.out;
    EXPECT_NE(listing.out.find("\n" + absolute + "\n"), std::string::npos) << listing.out;

    // The mode string shows that the archive marks its links as links; otherwise the checks on
    // plain files below would prove nothing.
    EXPECT_NE(platform::run_process({"unzip", "-Z", archive.string()}).out.find("lrwxrwxrwx"),
              std::string::npos);

    extract_zip(archive.string(), target.string());

    // Nothing beside the target but the archive itself.
    EXPECT_EQ(tree(dir.path()).count("escape.txt"), 0u);
    // Looks only at the direct children of the temporary folder, where "../escape.txt" and the
    // absolute name would have landed.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        EXPECT_TRUE(entry.path() == target || entry.path() == archive) << entry.path();
    }
    EXPECT_EQ(read_file(target / "escape.txt"), "escape");
    EXPECT_EQ(read_file(target / "a/b.txt"), "b");
    // relative_path() removes the leading slash, so the file is expected under the target with its
    // whole former path as subfolders.
    EXPECT_EQ(read_file(target / fs::path(absolute).relative_path()), "absolute");
    EXPECT_EQ(read_file(target / "dot/x.txt"), "x");
    EXPECT_TRUE(fs::is_directory(target / "folder"));
    EXPECT_EQ(read_file(target / "folder/sub/file.txt"), "file");
    // Links become plain files that hold their target's name.
    for (const auto& [name, text] :
         {std::pair{"link", "../outside-secret"}, {"abs-link", "/etc"}}) {
        // symlink_status looks at the entry itself; a plain status check would follow a link and
        // could pass for the wrong reason.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target / name))) << name;
        EXPECT_EQ(read_file(target / name), text);
    }
}

TEST(ZipExtract, LinksAlreadyInTheTargetAreNeverWrittenThrough) {
    TempDir dir("engine-zip");
    const fs::path target = dir / "target";
    fs::create_directories(target);
    fs::create_directories(dir / "outside-dir");
    write_file(dir / "outside.txt", "keep");
    fs::create_symlink(dir / "outside-dir", target / "pre-dir");
    fs::create_symlink(dir / "outside.txt", target / "pre-file");

    // A file member replaces the link in its place.
    write_zip(dir / "file.zip", {{"pre-file", "new"}});
    extract_zip((dir / "file.zip").string(), target.string());
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target / "pre-file")));
    EXPECT_EQ(read_file(target / "pre-file"), "new");
    // The old link target must keep its text: writing through the link would have put "new" here.
    EXPECT_EQ(read_file(dir / "outside.txt"), "keep");

    // A member below a linked folder is refused.
    write_zip(dir / "folder.zip", {{"pre-dir/x.txt", "x"}});
    EXPECT_THROW(extract_zip((dir / "folder.zip").string(), target.string()), std::runtime_error);
    // The exception alone is not enough, since the file could have been written through the link
    // before the throw.
    EXPECT_TRUE(fs::is_empty(dir / "outside-dir"));
}

// The damaged archives are cut from a good one, so only the damage can make them fail. A ZIP
// without a comment ends in a 22-byte record that leads to the central directory; cutting 10 bytes
// leaves 12 of it.
TEST(ZipExtract, BrokenArchivesFail) {
    TempDir dir("engine-zip");
    write_zip(dir / "good.zip", {{"a.txt", std::string(5000, 'a')}, {"b.txt", "b"}});
    const std::string good = read_file(dir / "good.zip");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"not a ZIP", "<html>not found</html>"},
        {"empty", ""},
        {"truncated", good.substr(0, good.size() / 2)},
        {"end cut off", good.substr(0, good.size() - 10)},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        write_file(dir / "broken.zip", bytes);
        EXPECT_THROW(extract_zip((dir / "broken.zip").string(), (dir / "out").string()),
                     std::runtime_error);
    }
}

TEST(ZipExtract, BombsAreStoppedAndLeaveNoPartialFile) {
    TempDir dir("engine-zip");
    const fs::path target = dir / "target";
    // Declares 260 MiB: refused before anything is written.
    const std::string honest = zero_bomb(dir / "honest.zip", "zeros", 260 << 20, 260 << 20);
    // The archive is small on disk though it unpacks to 260 MiB, so the refusal has to come from
    // the unpacked size.
    EXPECT_LT(honest.size(), 400'000u);
    // Caught by hand because the message is checked too. ADD_FAILURE records the failure without
    // throwing, so this catch does not swallow it.
    try {
        extract_zip((dir / "honest.zip").string(), target.string());
        ADD_FAILURE() << "the bomb was unpacked";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("more than 256 MiB"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(target / "zeros"));

    // Declares 1 KiB, holds 4 MiB: reading stops at the declared size and the member goes.
    zero_bomb(dir / "liar.zip", "zeros", 4 << 20, 1024);
    EXPECT_THROW(extract_zip((dir / "liar.zip").string(), target.string()), std::runtime_error);
    EXPECT_FALSE(fs::exists(target / "zeros"));
    // Only the failed member is removed; the target folder stays.
    EXPECT_TRUE(fs::is_directory(target));
}

// The process's TMPDIR and SSL_CERT_FILE for one test: a fresh temporary folder and the
// test CA, so a ".zip" left behind would show and the server's certificate is trusted.
class DownloadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The old values must be saved before the setenv calls below, or TearDown would put back
        // the test's own values.
        remember("TMPDIR");
        remember("SSL_CERT_FILE");
        ::setenv("TMPDIR", tmp.path().c_str(), 1);
        ::setenv("SSL_CERT_FILE", (test::test_certs_dir() / "ca.pem").c_str(), 1);
    }
    void TearDown() override {
        for (const auto& [name, value] : saved) {
            // A variable that was not set before is removed again, not left as an empty string,
            // which programs can tell apart from unset.
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    std::vector<std::string> zips_left() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(tmp.path())) {
            if (entry.path().extension() == ".zip") names.push_back(entry.path().filename());
        }
        return names;
    }

    TempDir tmp{"engine-tmpdir"};
    TempDir target{"engine-target"};
    std::vector<std::string> progress;
    // Captures this, so it may be used only while the fixture lives. It appends, so a test that
    // downloads repeatedly has to clear progress itself.
    std::function<void(const std::string&)> record = [this](const std::string& t) {
        progress.push_back(t);
    };

  private:
    void remember(const std::string& name) {
        // The text is copied into saved because a later setenv may invalidate the pointer from
        // getenv.
        const char* value = std::getenv(name.c_str());
        saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(DownloadTest, DownloadsAndExtractsTheArchive) {
    test::RepoServer server;
    const std::string url = server.base_url() + "/vorlek/Tarn-Ix/archive/main.zip";

    EXPECT_TRUE(DownloadManager::download_and_extract(url, target.path().string(), record));
    // Compares the whole list, so success must add no closing message of its own.
    EXPECT_EQ(progress,
              (std::vector<std::string>{"Downloading from " + url + "...", "Extracting files..."}));
    EXPECT_EQ(read_file(target / "tarn-ix/redevo.py"),
              read_file(test::fixtures_dir() / "repos/Tarn-Ix/redevo.py"));
    EXPECT_TRUE(fs::is_regular_file(target / "tarn-ix/tovu-icons/48/wg_vpn.png"));
    EXPECT_TRUE(zips_left().empty());
}

TEST_F(DownloadTest, FailedDownloadReportsItsErrorAndRemovesTheZip) {
    struct Case {
        std::string what;
        std::string path;
        std::string control;
        std::string error_part;
    };
    // As base64 the bomb fits into the JSON control text. At under 400,000 bytes it stays far
    // below the 64 MiB download cap, so this case gets as far as the extraction.
    const std::string bomb = base64(zero_bomb(tmp / "bomb.zip", "zeros", 260 << 20, 260 << 20));
    // The bomb was built in the folder that zips_left() searches, so it must not stay there.
    fs::remove(tmp / "bomb.zip");
    const std::vector<Case> cases = {
        {"404", "/vorlek/nothing/archive/main.zip", "", "404"},
        {"not a ZIP", "/vorlek/Tarn-Ix/archive/main.zip",
         R"({"routes": {"/vorlek/Tarn-Ix/archive/main.zip": {"body": "oops"}}})", "Not a zip"},
        {"longer than the download cap", "/vorlek/Tarn-Ix/archive/main.zip",
         R"({"routes": {"/vorlek/Tarn-Ix/archive/main.zip": {"mode": "huge", "size_mib": 200}}})",
         "larger than 64 MiB"},
        {"unpacks beyond the cap", "/vorlek/Tarn-Ix/archive/main.zip",
         R"({"routes": {"/vorlek/Tarn-Ix/archive/main.zip": {"body_base64": ")" + bomb + R"("}}})",
         "more than 256 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        progress.clear();
        for (const auto& entry : fs::directory_iterator(tmp.path())) fs::remove_all(entry);
        // A new server for each case keeps one case's routes from answering the next.
        test::RepoServer server;
        if (!c.control.empty()) server.set_control(c.control);
        const std::string url = server.base_url() + c.path;

        EXPECT_FALSE(DownloadManager::download_and_extract(url, target.path().string(), record));
        // Stops the test here when nothing was reported, as front() and back() on an empty vector
        // are undefined.
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.front(), "Downloading from " + url + "...");
        EXPECT_EQ(progress.back().rfind("Download failed: ", 0), 0u) << progress.back();
        EXPECT_NE(progress.back().find(c.error_part), std::string::npos) << progress.back();
        // The target is shared by the cases and not cleaned between them, so each failure must
        // leave it empty, including the one that comes during unpacking.
        EXPECT_TRUE(fs::is_empty(target.path()));
        EXPECT_TRUE(zips_left().empty());
        // Without a callback: the same answer, silently.
        EXPECT_FALSE(DownloadManager::download_and_extract(url, target.path().string()));
    }
}

}  // namespace
}  // namespace tovu
