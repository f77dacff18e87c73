#pragma once

#include <string>
#include <string_view>

namespace tovu {

// Collects the lines of a generated bash script: four blanks per nesting level, every
// line ended by a line feed, the last one included.
class ScriptText {
  public:
    // A line at nesting level `level`.
    ScriptText& line(int level, std::string_view text) {
        text_.append(static_cast<std::size_t>(level) * 4, ' ');
        text_.append(text);
        text_.push_back('\n');
        return *this;
    }
    ScriptText& line(std::string_view text) { return line(0, text); }
    ScriptText& empty_line() {
        text_.push_back('\n');
        return *this;
    }
    // A line that holds nothing but four blanks.
    ScriptText& blank_line() {
        text_.append("    \n");
        return *this;
    }
    const std::string& str() const { return text_; }

  private:
    std::string text_;
};

// `text` between double quotes.
inline std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace tovu
