/*
 * Splits a command line in one walk, the program name first and then the arguments, with the
 * quoting state and the argument so far carried from character to character. The joining direction
 * writes text that this splitter reads back unchanged. A change to the backslash or quote rules in
 * one must therefore be matched in the other.
 */
#include "base/command_line.h"

#include "base/utf.h"

namespace kestrane {
namespace {

bool is_blank(char16_t c) { return c == u' ' || c == u'\t'; }

}  // namespace

std::vector<std::u16string> split_command_line(std::u16string_view line,
                                               std::u16string_view program_path) {
  std::vector<std::u16string> args;
  if (line.empty()) {
    args.emplace_back(program_path);
    return args;
  }

  size_t i = 0;
  const size_t n = line.size();

  // Program name: quotes toggle, no escapes.
  {
    std::u16string name;
    bool quoted = false;
    for (; i < n; ++i) {
      const char16_t c = line[i];
      if (c == u'"') {
        quoted = !quoted;
      } else if (is_blank(c) && !quoted) {
        break;
      } else {
        name.push_back(c);
      }
    }
    args.push_back(std::move(name));
    while (i < n && is_blank(line[i])) ++i;
  }

  std::u16string current;
  bool quoted = false;
  while (i < n) {
    const char16_t c = line[i];
    if (is_blank(c) && !quoted) {
      // Blanks are skipped after every argument, so an empty one here came from "".
      args.push_back(std::move(current));
      current.clear();
      while (i < n && is_blank(line[i])) ++i;
      continue;
    }
    if (c == u'\\') {
      size_t run = 0;
      while (i < n && line[i] == u'\\') {
        ++run;
        ++i;
      }
      if (i < n && line[i] == u'"') {
        // Three backslashes before a quote give one backslash and a literal quote; four give two
        // backslashes and leave the quote to open or close quoting.
        current.append(run / 2, u'\\');
        if (run % 2 == 1) {
          current.push_back(u'"');
          ++i;
        }
        // With an even run the quote is read by the rules below on the next turn.
      } else {
        current.append(run, u'\\');
      }
      continue;
    }
    if (c == u'"') {
      if (!quoted) {
        quoted = true;
        ++i;
        continue;
      }
      // A doubled quote inside quotes stands for one quote, and quoting goes on: "a""b" gives a"b.
      if (i + 1 < n && line[i + 1] == u'"') {
        current.push_back(u'"');
        i += 2;
        continue;
      }
      if (i + 1 == n) {
        // A closing quote at the very end keeps the argument, even when empty.
        args.push_back(std::move(current));
        current.clear();
        quoted = false;
        ++i;
        continue;
      }
      quoted = false;
      ++i;
      continue;
    }
    current.push_back(c);
    ++i;
  }
  // An unclosed quote still yields an argument, even an empty one. After a closing quote at the
  // very end, nothing is left to add here.
  if (!current.empty() || quoted) args.push_back(std::move(current));
  return args;
}

std::optional<std::vector<std::string>> arguments_to_utf8(
    const std::vector<std::u16string>& arguments) {
  std::vector<std::string> out;
  out.reserve(arguments.size());
  for (const auto& a : arguments) {
    auto s = utf16_to_utf8(a);
    // One bad argument drops the whole list, so the positions of the others never shift.
    if (!s) return std::nullopt;
    out.push_back(std::move(*s));
  }
  return out;
}

}  // namespace kestrane

namespace kestrane {

std::string join_command_line(std::string_view program,
                              const std::vector<std::string>& arguments) {
  std::string line = "\"" + std::string(program) + "\"";
  for (const std::string& arg : arguments) {
    line.push_back(' ');
    // A backslash alone needs no quotes, since the splitter takes it literally unless a quote
    // follows. An empty argument needs them, or it would vanish.
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) {
      line += arg;
      continue;
    }
    line.push_back('"');
    size_t backslashes = 0;
    for (char c : arg) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      if (c == '"') {
        // For two backslashes before a quote this writes five, which the splitter halves to two,
        // the odd one escaping the quote.
        line.append(backslashes * 2 + 1, '\\');
      } else {
        line.append(backslashes, '\\');
      }
      backslashes = 0;
      line.push_back(c);
    }
    // Backslashes before the closing quote must not escape it.
    line.append(backslashes * 2, '\\');
    line.push_back('"');
  }
  return line;
}

}  // namespace kestrane
