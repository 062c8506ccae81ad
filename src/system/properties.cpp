#include "system/properties.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <vector>

#include "system/environment.h"
#include "system/files.h"
#include "system/text.h"
#include "system/utf8.h"

namespace zelkora::system {

namespace {

constexpr int kMaxExpansionDepth = 64;
// Bounds on what expansion may produce: a file of a few kilobytes whose values refer to each
// other a thousand times over would otherwise grow to gigabytes.
constexpr size_t kMaxExpandedValue = 64 * 1024;
constexpr size_t kMaxExpandedFile = 1024 * 1024;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\f'; }

// Splits into natural lines at \n, \r or \r\n.
std::vector<std::string_view> NaturalLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || text[i] == '\r') {
      lines.push_back(text.substr(start, i - start));
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

bool EndsWithContinuation(std::string_view line) {
  size_t backslashes = 0;
  for (size_t i = line.size(); i > 0 && line[i - 1] == '\\'; --i) ++backslashes;
  return backslashes % 2 == 1;
}

std::string_view SkipLeading(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  return s.substr(i);
}

void AppendUtf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

void AppendUnicodeEscape(std::string& out, unsigned unit) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

// Decodes the escape at text[i] == '\\'; advances i past it. False when malformed.
bool DecodeEscape(std::string_view text, size_t& i, std::string& out) {
  if (i + 1 >= text.size()) {
    ++i;  // a lone trailing backslash stands for nothing
    return true;
  }
  char c = text[i + 1];
  i += 2;
  switch (c) {
    case 't':
      out += '\t';
      return true;
    case 'n':
      out += '\n';
      return true;
    case 'r':
      out += '\r';
      return true;
    case 'f':
      out += '\f';
      return true;
    case 'u': {
      if (i + 4 > text.size()) return false;
      unsigned code = 0;
      for (int k = 0; k < 4; ++k) {
        int h = HexDigitValue(text[i + static_cast<size_t>(k)]);
        if (h < 0) return false;
        code = code * 16 + static_cast<unsigned>(h);
      }
      i += 4;
      // A surrogate pair written as two escapes forms one character.
      if (code >= 0xD800 && code <= 0xDBFF && i + 6 <= text.size() && text[i] == '\\' &&
          text[i + 1] == 'u') {
        unsigned low = 0;
        bool ok = true;
        for (int k = 0; k < 4 && ok; ++k) {
          int h = HexDigitValue(text[i + 2 + static_cast<size_t>(k)]);
          ok = h >= 0;
          low = low * 16 + static_cast<unsigned>(h < 0 ? 0 : h);
        }
        if (ok && low >= 0xDC00 && low <= 0xDFFF) {
          unsigned full = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          out += static_cast<char>(0xF0 | (full >> 18));
          out += static_cast<char>(0x80 | ((full >> 12) & 0x3F));
          out += static_cast<char>(0x80 | ((full >> 6) & 0x3F));
          out += static_cast<char>(0x80 | (full & 0x3F));
          i += 6;
          return true;
        }
      }
      AppendUtf8(out, code);
      return true;
    }
    default:
      out += c;
      return true;
  }
}

// A value as written, escapes decoded. `escaped[i]` marks a character that came from an escape:
// an escaped "$" is a plain dollar sign and never opens a reference, which is how a writer
// stores a value holding "${" so that it reads back unchanged.
struct RawValue {
  std::string text;
  std::vector<bool> escaped;
};

// Decodes the value or key part of `line` from `i` up to (not including) the first character
// for which `stop` is true.
template <class Stop>
bool DecodeUntil(std::string_view line, size_t& i, RawValue& out, Stop stop) {
  while (i < line.size() && !stop(line[i])) {
    if (line[i] == '\\') {
      if (!DecodeEscape(line, i, out.text)) return false;
      out.escaped.resize(out.text.size(), true);
    } else {
      out.text += line[i++];
      out.escaped.push_back(false);
    }
  }
  return true;
}

struct Expanded {
  std::string text;
  int height = 1;  // 1 for a value without references to keys, else 1 + the deepest reference
};

// Expands every key once and remembers the result, so the work is bounded by the size of what
// is produced; that in turn is bounded per value and per file.
class Expander {
 public:
  Expander(const std::map<std::string, RawValue>& raw, const Environment& environment)
      : raw_(raw), environment_(environment) {}

  // The expanded value of `key`, reached `depth` references deep; nothing when the file
  // counts as unreadable.
  const Expanded* Key(const std::string& key, int depth) {
    if (auto it = done_.find(key); it != done_.end())
      return depth + it->second.height - 1 > kMaxExpansionDepth ? nullptr : &it->second;
    if (depth > kMaxExpansionDepth) return nullptr;
    if (!active_.insert(key).second) return nullptr;  // circular
    auto value = Expand(raw_.at(key), depth);
    active_.erase(key);
    if (!value) return nullptr;
    total_ += value->text.size();
    if (total_ > kMaxExpandedFile) return nullptr;
    return &done_.emplace(key, std::move(*value)).first->second;
  }

 private:
  std::optional<Expanded> Expand(const RawValue& value, int depth) {
    Expanded out;
    const std::string& text = value.text;
    size_t pos = 0;
    while (pos < text.size()) {
      size_t open = text.find("${", pos);
      while (open != std::string::npos && value.escaped[open]) open = text.find("${", open + 1);
      if (open == std::string::npos) {
        out.text.append(text, pos);
        break;
      }
      out.text.append(text, pos, open - pos);
      size_t close = text.find('}', open + 2);
      if (close == std::string::npos) return std::nullopt;
      const std::string name = text.substr(open + 2, close - open - 2);
      if (raw_.contains(name)) {
        const Expanded* inner = Key(name, depth + 1);
        if (inner == nullptr) return std::nullopt;
        out.height = std::max(out.height, inner->height + 1);
        if (out.text.size() + inner->text.size() > kMaxExpandedValue) return std::nullopt;
        out.text += inner->text;
      } else if (auto env = environment_.Get(name)) {
        out.text += *env;
      }
      if (out.text.size() > kMaxExpandedValue) return std::nullopt;
      pos = close + 1;
    }
    if (out.text.size() > kMaxExpandedValue) return std::nullopt;
    return out;
  }

  const std::map<std::string, RawValue>& raw_;
  std::map<std::string, Expanded> done_;
  const Environment& environment_;
  std::set<std::string> active_;
  size_t total_ = 0;
};

}  // namespace

std::optional<std::map<std::string, std::string>> ParseProperties(std::string_view text,
                                                                  const Environment& environment) {
  std::map<std::string, RawValue> raw;
  auto lines = NaturalLines(text);
  for (size_t n = 0; n < lines.size(); ++n) {
    std::string_view first = SkipLeading(lines[n]);
    if (first.empty() || first[0] == '#' || first[0] == '!') continue;
    std::string logical(first);
    while (EndsWithContinuation(logical)) {
      logical.pop_back();
      if (++n >= lines.size()) break;
      logical += SkipLeading(lines[n]);
    }

    RawValue key, value;
    size_t i = 0;
    if (!DecodeUntil(logical, i, key, [](char c) { return IsBlank(c) || c == ':' || c == '='; }))
      return std::nullopt;
    while (i < logical.size() && IsBlank(logical[i])) ++i;
    if (i < logical.size() && (logical[i] == ':' || logical[i] == '=')) ++i;
    while (i < logical.size() && IsBlank(logical[i])) ++i;
    if (!DecodeUntil(logical, i, value, [](char) { return false; })) return std::nullopt;
    raw[key.text] = std::move(value);
  }

  std::map<std::string, std::string> expanded;
  Expander expander(raw, environment);
  for (const auto& [key, value] : raw) {
    const Expanded* v = expander.Key(key, 1);
    if (v == nullptr) return std::nullopt;
    expanded[key] = v->text;
  }
  return expanded;
}

std::string EscapePropertyValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size();) {
    const char c = value[i];
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\f':
        out += "\\f";
        break;
      case ' ':
        out += i == 0 ? "\\ " : " ";  // readers skip the blanks before a value
        break;
      case '$':
        out += i + 1 < value.size() && value[i + 1] == '{' ? "\\$" : "$";
        break;
      default:
        if (u < 0x20 || u == 0x7F) {
          AppendUnicodeEscape(out, u);
        } else if (u >= 0x80) {
          // The gateway's own readers take these files as ISO-8859-1: beyond ASCII, a
          // character travels as \u escapes.
          unsigned code = 0;
          if (size_t length = DecodeUtf8(value, i, code); length > 0) {
            if (code > 0xFFFF) {
              code -= 0x10000;
              AppendUnicodeEscape(out, 0xD800 + (code >> 10));
              AppendUnicodeEscape(out, 0xDC00 + (code & 0x3FF));
            } else {
              AppendUnicodeEscape(out, code);
            }
            i += length;
            continue;
          }
          out += c;  // not UTF-8: passed on as the byte it is
        } else {
          out += c;
        }
    }
    ++i;
  }
  return out;
}

std::string GetProperty(const std::string& path, const std::string& property,
                        const Environment& environment) {
  // A properties file is the host's or the install's own: small, and never a pipe to wait on.
  auto content = ReadDataFromFile(path, kMaxHostFileSize);
  if (!content) return "";
  auto properties = ParseProperties(*content, environment);
  if (!properties) return "";
  auto it = properties->find(property);
  return it == properties->end() ? "" : it->second;
}

}  // namespace zelkora::system
