// A stand-in for kubectl, helm, docker, sh scripts and the other programs the tool runs.
// Invoked through a link named after the program it replaces. It appends one record per call
// to $ZC_FAKE_DIR/calls.log and answers from $ZC_FAKE_DIR/rules.
//
// calls.log record: the program name and each argument, tab-separated, with "\\", "\t" and
// "\n" escaped; then, for each name in $ZC_FAKE_LOG_ENV (comma-separated), " env NAME=value"
// lines; then, when stdin is not /dev/null-empty, a " stdin <escaped text>" line.
//
// rules: one rule per line, "<program> <pattern>\t<exit>\t<stdout>\t<stderr>[\t<file>]",
// where pattern is the arguments joined by blanks with "*" matching any run of characters, and
// the texts use \n and \t escapes. The first rule whose program and pattern match answers.
// With a fifth field, that file's content is printed after <stdout>. Unmatched calls exit 0
// silently.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      char n = text[++i];
      out += n == 'n' ? '\n' : n == 't' ? '\t' : n;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool Glob(const char* p, const char* s) {
  if (*p == '\0') return *s == '\0';
  if (*p == '*') return Glob(p + 1, s) || (*s != '\0' && Glob(p, s + 1));
  return *s != '\0' && *p == *s && Glob(p + 1, s + 1);
}

std::vector<std::string> Split(const std::string& line, char sep) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : line) {
    if (c == sep) {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  parts.push_back(cur);
  return parts;
}

}  // namespace

int main(int argc, char** argv) {
  std::string program = argv[0];
  if (auto slash = program.rfind('/'); slash != std::string::npos)
    program = program.substr(slash + 1);
  const char* dir_env = std::getenv("ZC_FAKE_DIR");
  if (dir_env == nullptr) {
    std::cerr << "zc_fake: ZC_FAKE_DIR is not set\n";
    return 127;
  }
  const std::string dir = dir_env;

  std::vector<std::string> args(argv + 1, argv + argc);
  std::string joined;
  for (size_t i = 0; i < args.size(); ++i) joined += (i ? " " : "") + args[i];

  std::string input;
  if (!isatty(0)) {
    std::ostringstream buffer;
    buffer << std::cin.rdbuf();
    input = buffer.str();
  }

  {
    std::ofstream log(dir + "/calls.log", std::ios::app);
    log << Escape(program);
    for (const auto& a : args) log << '\t' << Escape(a);
    log << '\n';
    if (const char* names = std::getenv("ZC_FAKE_LOG_ENV")) {
      for (const auto& name : Split(names, ',')) {
        if (name.empty()) continue;
        const char* value = std::getenv(name.c_str());
        log << " env " << name << '=' << (value ? Escape(value) : std::string("<unset>")) << '\n';
      }
    }
    if (!input.empty()) log << " stdin " << Escape(input) << '\n';
  }

  std::ifstream rules(dir + "/rules");
  std::string line;
  while (std::getline(rules, line)) {
    if (line.empty() || line[0] == '#') continue;
    auto fields = Split(line, '\t');
    if (fields.size() < 2) continue;
    auto head = fields[0];
    auto space = head.find(' ');
    std::string rule_program = head.substr(0, space);
    std::string pattern = space == std::string::npos ? "" : head.substr(space + 1);
    if (rule_program != program || !Glob(pattern.c_str(), joined.c_str())) continue;
    if (fields.size() > 2) std::cout << Unescape(fields[2]);
    if (fields.size() > 4) {
      std::ifstream file(fields[4]);
      std::cout << file.rdbuf();
    }
    if (fields.size() > 3) std::cerr << Unescape(fields[3]);
    std::cout.flush();
    std::cerr.flush();
    return std::atoi(fields[1].c_str());
  }
  return 0;
}
