#include "platform/translation.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/process.h"
#include "support/test_env.h"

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
        ASSERT_NE(catalogue->find("Installation failed: "), nullptr);
        EXPECT_EQ(*catalogue->find("Installation failed: "), "Installation fehlgeschlagen: ");
        EXPECT_EQ(*catalogue->find(
                      "No internet connection available.\nPlease check your network connection."),
                  "Keine Internetverbindung.\nBitte Netzwerk prüfen.");
        EXPECT_EQ(*catalogue->find("{[$\"\\]}"), "[klammer] $x");
        EXPECT_EQ(catalogue->find("Not in the catalogue"), nullptr);
    }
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
    };
    for (const auto& [name, bytes] : cases) {
        EXPECT_FALSE(MoCatalogue::parse(bytes).has_value()) << name;
    }
    std::string wrong_offsets = good;
    wrong_offsets[12] = '\xff';  // table of originals points far outside the file
    wrong_offsets[13] = '\xff';
    EXPECT_FALSE(MoCatalogue::parse(wrong_offsets).has_value());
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

}  // namespace
}  // namespace tovu::platform
