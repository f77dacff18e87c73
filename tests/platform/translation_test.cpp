#include "platform/translation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "support/test_env.h"

// Bytes handed out by operator new on this thread while `counting` is set: the catalogue's
// memory, seen without timing anything. (The replacement pairs malloc with free, which
// GCC cannot see through where it inlines the standard allocators.)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
thread_local bool counting = false;
thread_local std::size_t allocated = 0;
}  // namespace

void* operator new(std::size_t size) {
    if (counting) allocated += size;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace tovu::platform {
namespace {

namespace fs = std::filesystem;

// Compiles a PO text with msgfmt, as the build does, in the given byte order.
std::string compile_po(const test::TempDir& dir, const std::string& po,
                       const std::string& endianness) {
    const fs::path po_path = dir / ("m-" + endianness + ".po");
    const fs::path mo_path = dir / ("m-" + endianness + ".mo");
    test::write_file(po_path, po);
    const auto result = run_process(
        {"msgfmt", "--endianness=" + endianness, "-o", mo_path.string(), po_path.string()});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    return test::read_file(mo_path);
}

const char* SAMPLE_PO = R"(msgid ""
msgstr ""
"Content-Type: text/plain; charset=UTF-8\n"

msgid "Installation failed: "
msgstr "Installation fehlgeschlagen: "

msgid "No internet connection available.\nPlease check your network connection."
msgstr "Keine Internetverbindung.\nBitte Netzwerk prüfen."

msgid "Untranslated"
msgstr ""

msgid "{[$\"\\]}"
msgstr "[klammer] $x"
)";

TEST(MoCatalogue, ReadsMsgfmtOutputInBothByteOrders) {
    test::TempDir dir;
    for (const std::string endianness : {"little", "big"}) {
        const auto catalogue = MoCatalogue::parse(compile_po(dir, SAMPLE_PO, endianness));
        ASSERT_TRUE(catalogue.has_value()) << endianness;
        ASSERT_TRUE(catalogue->find("Installation failed: ").has_value());
        EXPECT_EQ(*catalogue->find("Installation failed: "), "Installation fehlgeschlagen: ");
        EXPECT_EQ(*catalogue->find(
                      "No internet connection available.\nPlease check your network connection."),
                  "Keine Internetverbindung.\nBitte Netzwerk prüfen.");
        EXPECT_EQ(*catalogue->find("{[$\"\\]}"), "[klammer] $x");
        EXPECT_FALSE(catalogue->find("Not in the catalogue").has_value());
    }
}

// A catalogue's 32-bit word, little-endian.
void append_word(std::string& bytes, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(v >> (8 * i)));
}

// N messages whose strings are all the suffixes of one run of L letters: each string's
// bytes are shared with every other's.
std::string overlapping_catalogue(std::uint32_t n, std::uint32_t l) {
    std::string bytes;
    const auto word = [&bytes](std::uint32_t v) { append_word(bytes, v); };
    const std::uint32_t originals = 28, translations = originals + 8 * n,
                        strings = translations + 8 * n;
    for (const std::uint32_t v : {0x950412deu, 0u, n, originals, translations, 0u, 0u}) word(v);
    for (int table = 0; table < 2; ++table) {
        for (std::uint32_t i = 0; i < n; ++i) {
            word(l - i);
            word(strings + i);
        }
    }
    return bytes + std::string(l, 'a');
}

TEST(MoCatalogue, RejectsWhatIsNotAWellFormedCatalogue) {
    test::TempDir dir;
    const std::string good = compile_po(dir, SAMPLE_PO, "little");
    const std::map<std::string, std::string> cases = {
        {"empty", ""},
        {"text file", "msgid \"x\"\nmsgstr \"y\"\n"},
        {"header only", good.substr(0, 20)},
        {"truncated tables", good.substr(0, 40)},
        {"truncated strings", good.substr(0, good.size() - 20)},
        {"strings sharing bytes", overlapping_catalogue(30, 100)},
    };
    for (const auto& [name, bytes] : cases) {
        EXPECT_FALSE(MoCatalogue::parse(bytes).has_value()) << name;
    }
    std::string wrong_offsets = good;
    wrong_offsets[12] = '\xff';  // table of originals points far outside the file
    wrong_offsets[13] = '\xff';
    EXPECT_FALSE(MoCatalogue::parse(wrong_offsets).has_value());
}

// A crafted catalogue of 52 KB whose strings overlap would be gigabytes of copies (and of
// comparisons) if its strings were taken one by one; it is refused, and parsing it, like
// parsing a large genuine catalogue, costs memory in proportion to the file.
TEST(MoCatalogue, MemoryFollowsTheFileSize) {
    test::TempDir dir;
    std::string po = "msgid \"\"\nmsgstr \"\"\n";
    for (int i = 0; i < 2000; ++i) {
        po += "msgid \"message number " + std::to_string(i) + "\"\nmsgstr \"Nachricht Nummer " +
              std::to_string(i) + "\"\n";
    }
    const std::string genuine = compile_po(dir, po, "little");
    const std::string crafted = overlapping_catalogue(2000, 20000);
    for (const auto& [what, bytes, accepted] :
         {std::tuple{"genuine", &genuine, true}, std::tuple{"crafted", &crafted, false}}) {
        SCOPED_TRACE(what);
        allocated = 0;
        counting = true;
        const auto catalogue = MoCatalogue::parse(*bytes);
        counting = false;
        EXPECT_EQ(catalogue.has_value(), accepted);
        // One copy of the bytes, and a map node per message.
        EXPECT_LE(allocated, bytes->size() + 2000 * 96) << bytes->size();
    }
}

TEST(LanguageCandidates, FollowTheGettextVariablesInOrder) {
    struct Case {
        std::map<std::string, std::string> env;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {{{"LANG", "de_DE.UTF-8"}}, {"de_DE.UTF-8", "de_DE", "de.UTF-8", "de"}},
        {{{"LANG", "C"}}, {}},
        {{{"LANG", "POSIX"}}, {}},
        {{}, {}},
        {{{"LANGUAGE", "fr:de"}, {"LANG", "en_US.UTF-8"}}, {"fr", "de"}},
        {{{"LANGUAGE", ""}, {"LC_ALL", "de_AT"}, {"LANG", "fr_FR"}}, {"de_AT", "de"}},
        {{{"LC_MESSAGES", "de_CH@euro"}, {"LANG", "fr"}}, {"de_CH@euro", "de@euro", "de_CH", "de"}},
        {{{"LANGUAGE", "de:C:fr"}}, {"de"}},
        {{{"LANG", "../../etc"}}, {}},
        {{{"LANG", "::"}}, {}},
    };
    for (const auto& c : cases) {
        const EnvLookup env = [&](const char* name) -> std::optional<std::string> {
            const auto it = c.env.find(name);
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        };
        EXPECT_EQ(language_candidates(env), c.expected);
    }
}

TEST(Translator, GermanEnvironmentFindsTheCatalogueFiledUnderDe) {
    test::TempDir dir;
    const std::string mo = compile_po(dir, SAMPLE_PO, "little");
    test::write_file(dir / "locale/de/LC_MESSAGES/domain.mo", mo);
    const std::string locale_dir = (dir / "locale").string() + "/";

    const auto german = Translator::open(locale_dir, "domain", {"de_DE.UTF-8", "de_DE", "de"});
    EXPECT_TRUE(german.has_catalogue());
    EXPECT_EQ(german.gettext("Installation failed: "), "Installation fehlgeschlagen: ");
    EXPECT_EQ(german.gettext("Untranslated"), "Untranslated");
    EXPECT_EQ(german.gettext("Never seen"), "Never seen");

    const auto english = Translator::open(locale_dir, "domain", {});
    EXPECT_FALSE(english.has_catalogue());
    EXPECT_EQ(english.gettext("Installation failed: "), "Installation failed: ");

    test::write_file(dir / "locale/fr/LC_MESSAGES/domain.mo", "not a catalogue");
    const auto broken = Translator::open(locale_dir, "domain", {"fr"});
    EXPECT_EQ(broken.gettext("Installation failed: "), "Installation failed: ");
}

// msgfmt leaves an untranslated entry out, but other tools write it with an empty translation:
// such an entry shows the English text, not an empty one.
TEST(Translator, EmptyTranslationShowsTheEnglishText) {
    // Originals sorted, as in every catalogue; no hash table.
    const std::vector<std::pair<std::string, std::string>> entries = {{"Install", "Installieren"},
                                                                      {"Uninstall", ""}};
    std::string strings;
    const auto n = static_cast<std::uint32_t>(entries.size());
    const std::uint32_t originals = 28, translations = originals + 8 * n,
                        first_string = translations + 8 * n;
    std::string original_table, translation_table;
    for (const auto& [english, german] : entries) {
        append_word(original_table, static_cast<std::uint32_t>(english.size()));
        append_word(original_table, first_string + static_cast<std::uint32_t>(strings.size()));
        strings += english + '\0';
    }
    for (const auto& [english, german] : entries) {
        append_word(translation_table, static_cast<std::uint32_t>(german.size()));
        append_word(translation_table, first_string + static_cast<std::uint32_t>(strings.size()));
        strings += german + '\0';
    }
    std::string header;
    for (const std::uint32_t v : {0x950412deu, 0u, n, originals, translations, 0u, 0u}) {
        append_word(header, v);
    }
    test::TempDir dir;
    test::write_file(dir / "locale/de/LC_MESSAGES/domain.mo",
                     header + original_table + translation_table + strings);

    const auto german = Translator::open((dir / "locale").string() + "/", "domain", {"de"});
    ASSERT_TRUE(german.has_catalogue());
    EXPECT_EQ(german.gettext("Install"), "Installieren");
    EXPECT_EQ(german.gettext("Uninstall"), "Uninstall");
}

}  // namespace
}  // namespace tovu::platform
