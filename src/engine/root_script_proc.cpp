/*
 * Turns text laid out like the kernel's /proc files into typed values, opening no file and keeping
 * no state, so that each parser can be run on a plain string. Lines and words are cut as views
 * into the caller's text, and a number has to fill its whole word. A missing or malformed value
 * comes back as an empty optional, a name or argument list of another form as false. The list from
 * split_cmdline is what is_root_script_argv judges, and that passes the last part of the path to
 * is_root_script_file_name.
 */
#include "engine/root_script_proc.h"

#include <cctype>
#include <charconv>
#include <sstream>

namespace tovu {
namespace {

template <typename Number>
std::optional<Number> number_of(std::string_view text, int base = 10) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // from_chars stops quietly at the first foreign character, so the end is compared too: "12x"
    // gives nothing rather than 12, as does a value too large for Number.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// The words of `line` that spaces or tabs separate.
std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t start = line.find_first_not_of(" \t", at);
        if (start == std::string_view::npos) break;
        std::size_t end = line.find_first_of(" \t", start);
        if (end == std::string_view::npos) end = line.size();
        words.push_back(line.substr(start, end - start));
        at = end;
    }
    return words;
}

// Calls `each` with every line of `text` until it gives true.
template <typename Each>
void for_each_line(std::string_view text, Each each) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        if (each(line)) return;
        // Has to come before remove_prefix: npos + 1 wraps to 0, so nothing would be cut off and a
        // last line without a line break would be handed out forever.
        if (end == std::string_view::npos) return;
        text.remove_prefix(end + 1);
    }
}

}  // namespace

std::optional<uid_t> real_uid_of_status(std::string_view status) {
    std::optional<uid_t> uid;
    for_each_line(status, [&](std::string_view line) {
        if (!line.starts_with("Uid:")) return false;
        // "Uid:\t1000\t0\t0\t0" gives 1000, the real id, even though the effective one is 0.
        const auto words = words_of(line.substr(4));
        if (!words.empty()) uid = number_of<uid_t>(words[0]);
        return true;
    });
    return uid;
}

std::vector<std::string> split_cmdline(std::string_view cmdline) {
    std::vector<std::string> argv;
    while (!cmdline.empty()) {
        const std::size_t end = cmdline.find('\0');
        argv.emplace_back(cmdline.substr(0, end));
        // A NUL ends an argument, so "bash\0/a\0" gives two and no empty third; a last piece
        // without its NUL is kept.
        if (end == std::string_view::npos) break;
        cmdline.remove_prefix(end + 1);
    }
    return argv;
}

bool is_root_script_file_name(std::string_view name) {
    const std::string_view prefix = ROOT_SCRIPT_PREFIX, suffix = ROOT_SCRIPT_SUFFIX;
    // 10 + 6 + 3 = 19 characters; the exact length keeps prefix and suffix from overlapping and
    // leaves just six characters between them.
    if (name.size() != prefix.size() + 6 + suffix.size()) return false;
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
    for (const char c : name.substr(prefix.size(), 6)) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0) return false;
    }
    return true;
}

bool is_root_script_argv(const std::vector<std::string>& argv) {
    if (argv.size() != 2) return false;
    const std::string& shell = argv[0];
    const std::string& file = argv[1];
    // pkexec runs its program by its absolute path; "bash" where a caller kept the name.
    if (shell != "bash" && !(shell.starts_with('/') && shell.ends_with("/bash"))) return false;
    if (!file.starts_with('/')) return false;
    return is_root_script_file_name(std::string_view(file).substr(file.rfind('/') + 1));
}

std::optional<ProcessStat> parse_process_stat(std::string_view stat) {
    // "pid (comm) state ppid ..." where comm may hold anything: the last ')' ends it.
    const std::size_t close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    const auto fields = words_of(stat.substr(close + 1));
    // Field 3 (state) is fields[0]; field 4 (ppid) fields[1]; field 22 (starttime) fields[19].
    if (fields.size() < 20) return std::nullopt;
    const auto parent = number_of<pid_t>(fields[1]);
    const auto start = number_of<unsigned long long>(fields[19]);
    if (!parent || !start) return std::nullopt;
    return ProcessStat{*parent, *start};
}

std::optional<long long> boot_time_of(std::string_view proc_stat) {
    std::optional<long long> boot;
    for_each_line(proc_stat, [&](std::string_view line) {
        const auto words = words_of(line);
        if (words.size() != 2 || words[0] != "btime") return false;
        boot = number_of<long long>(words[1]);
        return true;
    });
    return boot;
}

std::optional<pid_t> lock_holder_of(std::string_view locks, unsigned major, unsigned minor,
                                    unsigned long long inode) {
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF": the device in hex, the inode decimal.
    std::optional<pid_t> holder;
    for_each_line(locks, [&](std::string_view line) {
        const auto words = words_of(line);
        // A waiter's "->" is a word of its own and would shift the pid and the file's id by one
        // place.
        if (words.size() < 6 || words[1] == "->") return false;
        const std::string_view id = words[5];
        const std::size_t first = id.find(':'), second = id.find(':', first + 1);
        if (first == std::string_view::npos || second == std::string_view::npos) return false;
        const auto file_major = number_of<unsigned>(id.substr(0, first), 16);
        const auto file_minor = number_of<unsigned>(id.substr(first + 1, second - first - 1), 16);
        const auto file_inode = number_of<unsigned long long>(id.substr(second + 1));
        // An optional left empty by a malformed number equals no number, so such a line is passed
        // over here.
        if (file_major != major || file_minor != minor || file_inode != inode) return false;
        holder = number_of<pid_t>(words[4]);
        // Without a readable pid the search goes on to the next line.
        return holder.has_value();
    });
    return holder;
}

}  // namespace tovu
