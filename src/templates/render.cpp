/*
 * Turns template text into output in a single pass: literal text is copied, and each {{...}} is
 * cut out, parsed into an action and carried out at once. A stack of flags, one per open
 * condition, decides whether output is kept. Errors are returned as values, with the template's
 * name and mostly the line put in front. The functions that take a path read from a tree of
 * templates and pass the text on to this pass, or, for the version list, split it into keys and
 * values.
 */
#include "templates/render.h"

#include <cctype>
#include <optional>
#include <vector>

#include "system/files.h"
#include "templates/template_tree.h"

namespace zelkora::templates {

namespace {

// `field` is empty for `end`, and `literal` is filled only for `if_eq`.
struct Action {
  enum class Kind { field, if_eq, end } kind;
  std::string field;
  std::string literal;
};

// Line number of `offset` in `text`, for error messages.
int LineOf(std::string_view text, size_t offset) {
  int line = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i) line += text[i] == '\n';
  return line;
}

// A cursor over the inside of one action. Each reading method skips leading blanks and moves
// `pos_` past what it accepted, so calls must follow the order of the text.
class Parser {
 public:
  explicit Parser(std::string_view body) : body_(body) {}

  void SkipBlanks() {
    while (pos_ < body_.size() && std::isspace(static_cast<unsigned char>(body_[pos_]))) ++pos_;
  }
  bool Done() {
    SkipBlanks();
    return pos_ == body_.size();
  }
  // Takes `word` only when a blank or the end follows, so "endx" is not "end". On a mismatch only
  // blanks have been skipped, which lets the caller try another word at the same place.
  bool Word(std::string_view word) {
    SkipBlanks();
    if (body_.substr(pos_, word.size()) != word) return false;
    size_t after = pos_ + word.size();
    if (after < body_.size() && !std::isspace(static_cast<unsigned char>(body_[after])))
      return false;
    pos_ = after;
    return true;
  }
  std::optional<std::string> Field() {
    SkipBlanks();
    // Steps over the "$" alone, so that "$.Name" and ".Name" meet the same check for the dot.
    if (body_.substr(pos_, 2) == "$.") ++pos_;
    if (pos_ >= body_.size() || body_[pos_] != '.') return std::nullopt;
    ++pos_;
    size_t start = pos_;
    while (pos_ < body_.size() &&
           (std::isalnum(static_cast<unsigned char>(body_[pos_])) || body_[pos_] == '_'))
      ++pos_;
    // A dot with no name after it is refused.
    if (pos_ == start) return std::nullopt;
    return std::string(body_.substr(start, pos_ - start));
  }
  std::optional<std::string> Quoted() {
    SkipBlanks();
    if (pos_ >= body_.size() || body_[pos_] != '"') return std::nullopt;
    std::string out;
    for (++pos_; pos_ < body_.size(); ++pos_) {
      char c = body_[pos_];
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c == '\\' && pos_ + 1 < body_.size()) {
        char n = body_[++pos_];
        // After a backslash, n and t become newline and tab; any other character stands for
        // itself, which is how \" puts a quote in the literal.
        out += n == 'n' ? '\n' : n == 't' ? '\t' : n;
      } else {
        out += c;
      }
    }
    return std::nullopt;
  }

 private:
  std::string_view body_;
  size_t pos_ = 0;
};

// Every branch demands that nothing is left over: for ".A.B" the field read is "A", the rest ".B"
// fails Done(), and the action is reported as unsupported.
Result<Action> ParseAction(std::string_view body) {
  Parser p(body);
  if (p.Word("end")) {
    if (p.Done()) return Action{Action::Kind::end, {}, {}};
  } else if (p.Word("if")) {
    if (p.Word("eq")) {
      auto field = p.Field();
      auto literal = p.Quoted();
      if (field && literal && p.Done()) return Action{Action::Kind::if_eq, *field, *literal};
    }
  } else if (auto field = p.Field(); field && p.Done()) {
    return Action{Action::Kind::field, *field, {}};
  }
  return Fail("unsupported action {{" + std::string(body) + "}}");
}

}  // namespace

Result<std::string> Render(std::string_view name, std::string_view text, const Values& values) {
  std::string out;
  // One entry per open "if": whether its body is being kept.
  std::vector<bool> keeping;
  // All enclosing conditions must hold, so a true "if" inside a false one still prints nothing.
  auto emitting = [&] {
    for (bool k : keeping)
      if (!k) return false;
    return true;
  };
  size_t pos = 0;
  while (pos < text.size()) {
    size_t open = text.find("{{", pos);
    if (open == std::string_view::npos) {
      if (emitting()) out.append(text.substr(pos));
      break;
    }
    if (emitting()) out.append(text.substr(pos, open - pos));
    const std::string where =
        "template: " + std::string(name) + ":" + std::to_string(LineOf(text, open)) + ": ";
    size_t close = text.find("}}", open + 2);
    if (close == std::string_view::npos) return Fail(where + "unclosed action");
    auto action = ParseAction(text.substr(open + 2, close - open - 2));
    if (!action) return Fail(where + action.error().message);
    switch (action->kind) {
      case Action::Kind::field: {
        // A field in a dropped body is not looked up, so there it may be absent from `values`.
        if (!emitting()) break;
        auto it = values.find(action->field);
        if (it == values.end()) return Fail(where + "can't evaluate field " + action->field);
        out.append(it->second);
        break;
      }
      case Action::Kind::if_eq: {
        // Unlike a plain field, a condition is looked up even in a dropped body. Its flag must be
        // pushed there too, so that the matching {{end}} has an entry to pop.
        auto it = values.find(action->field);
        if (it == values.end()) return Fail(where + "can't evaluate field " + action->field);
        keeping.push_back(it->second == action->literal);
        break;
      }
      case Action::Kind::end:
        if (keeping.empty()) return Fail(where + "unexpected {{end}}");
        keeping.pop_back();
        break;
    }
    // Scanning resumes after the action in the template, never in the inserted value, so "{{" in a
    // value is left as text.
    pos = close + 2;
  }
  if (!keeping.empty()) return Fail("template: " + std::string(name) + ": unexpected EOF");
  return out;
}

// Only the part after the last slash goes into error texts: "tpl/regInfo.conf" is reported as
// "regInfo.conf".
Result<std::string> RenderTemplate(const std::string& tplPath, const Values& values,
                                   const Tree& tree) {
  auto text = ReadTemplate(tplPath, tree);
  if (!text) return text;
  auto slash = tplPath.rfind('/');
  return Render(slash == std::string::npos ? tplPath : tplPath.substr(slash + 1), *text, values);
}

// The text is rendered completely in memory before the write starts, so a template error never
// reaches the destination.
Status BakeFile(const std::string& tplPath, const Values& values, const std::string& destPath,
                const Tree& tree) {
  auto rendered = RenderTemplate(tplPath, values, tree);
  if (!rendered) return std::unexpected(rendered.error());
  return system::WriteWholeFile(destPath, *rendered, 0755);
}

Result<std::map<std::string, std::string>> GetVersionInfo(const Tree& tree) {
  std::map<std::string, std::string> versions;
  auto text = ReadTemplate("tpl/versionInfo", tree);
  if (!text) return std::unexpected(text.error());
  size_t pos = 0;
  // `pos` may equal the size after a final newline; that gives an empty line, which is skipped,
  // and the search then ends the loop.
  while (pos <= text->size()) {
    size_t nl = text->find('\n', pos);
    std::string_view line =
        std::string_view(*text).substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    if (!line.empty()) {
      size_t eq = line.find('=');
      // Without "=", `eq` is npos and the whole line becomes the key, with an empty value.
      std::string_view key = line.substr(0, eq);
      std::string_view value;
      if (eq != std::string_view::npos) {
        value = line.substr(eq + 1);
        // The value stops at the next "=": "a=b=c" stores "b" under "a".
        value = value.substr(0, value.find('='));
      }
      // A key that occurs twice keeps its last value.
      versions[std::string(key)] = std::string(value);
    }
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return versions;
}

}  // namespace zelkora::templates
