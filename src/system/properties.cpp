#include "system/properties.h"

#include <cstdlib>
#include <set>
#include <vector>

#include "system/files.h"
#include "system/paths.h"

namespace zelkora::system {

namespace {

constexpr int kMaxExpansionDepth = 64;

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

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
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
        int h = HexValue(text[i + static_cast<size_t>(k)]);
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
          int h = HexValue(text[i + 2 + static_cast<size_t>(k)]);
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

class Expander {
 public:
  explicit Expander(const std::map<std::string, std::string>& raw) : raw_(raw) {}

  std::optional<std::string> Expand(const std::string& value, int depth) {
    if (depth > kMaxExpansionDepth) return std::nullopt;
    std::string out;
    size_t pos = 0;
    while (pos < value.size()) {
      size_t open = value.find("${", pos);
      if (open == std::string::npos) {
        out.append(value, pos);
        break;
      }
      out.append(value, pos, open - pos);
      size_t close = value.find('}', open + 2);
      if (close == std::string::npos) return std::nullopt;
      std::string name = value.substr(open + 2, close - open - 2);
      auto it = raw_.find(name);
      if (it != raw_.end()) {
        if (!active_.insert(name).second) return std::nullopt;  // circular
        auto inner = Expand(it->second, depth + 1);
        active_.erase(name);
        if (!inner) return std::nullopt;
        out += *inner;
      } else if (const char* env = std::getenv(name.c_str())) {
        out += env;
      }
      pos = close + 1;
    }
    return out;
  }

  std::set<std::string>& active() { return active_; }

 private:
  const std::map<std::string, std::string>& raw_;
  std::set<std::string> active_;
};

}  // namespace

std::optional<std::map<std::string, std::string>> ParseProperties(std::string_view text) {
  std::map<std::string, std::string> raw;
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

    std::string key, value;
    size_t i = 0;
    while (i < logical.size()) {
      char c = logical[i];
      if (IsBlank(c) || c == ':' || c == '=') break;
      if (c == '\\') {
        if (!DecodeEscape(logical, i, key)) return std::nullopt;
      } else {
        key += c;
        ++i;
      }
    }
    while (i < logical.size() && IsBlank(logical[i])) ++i;
    if (i < logical.size() && (logical[i] == ':' || logical[i] == '=')) ++i;
    while (i < logical.size() && IsBlank(logical[i])) ++i;
    while (i < logical.size()) {
      if (logical[i] == '\\') {
        if (!DecodeEscape(logical, i, value)) return std::nullopt;
      } else {
        value += logical[i++];
      }
    }
    raw[key] = value;
  }

  std::map<std::string, std::string> expanded;
  Expander expander(raw);
  for (const auto& [key, value] : raw) {
    expander.active().insert(key);
    auto v = expander.Expand(value, 1);
    expander.active().erase(key);
    if (!v) return std::nullopt;
    expanded[key] = std::move(*v);
  }
  return expanded;
}

std::string GetProperty(const std::string& path, const std::string& property) {
  auto content = ReadDataFromFile(path);
  if (!content) return "";
  auto properties = ParseProperties(*content);
  if (!properties) return "";
  auto it = properties->find(property);
  return it == properties->end() ? "" : it->second;
}

bool GetIsoStatus() { return GetProperty(kApplianceInfoFile, "iso_details") == "true"; }

}  // namespace zelkora::system
