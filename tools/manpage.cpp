// Writes the manual page from the command tree itself: every command's help text as the
// program prints it, so the page can never disagree with --help.
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_tree.h"

namespace {

using zelkora::cli::Actions;
using zelkora::cli::Options;
using zelkora::cli::RunCommandLine;

std::string Help(std::vector<std::string> path) {
  path.push_back("--help");
  std::ostringstream out, err;
  Options options;
  RunCommandLine(path, /*iso=*/true, options, Actions{}, out, err);
  return out.str();
}

// Text for a no-fill block: backslashes escaped, lines that roff would take as requests
// protected, minus signs kept as minus signs.
std::string Roff(const std::string& text) {
  std::string out;
  bool line_start = true;
  for (char c : text) {
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    line_start = c == '\n';
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string date = argc > 1 ? argv[1] : "";
  const std::string name = zelkora::cli::kProgramName;
  std::cout << ".TH "
            << "ZELKORA-COLLECTOR-START 1 \"" << date << "\" \"" << name << " "
            << zelkora::cli::kProgramVersion << "\" \"User Commands\"\n"
            << ".SH NAME\n"
            << name << " \\- provision the Zelkora gateway collector in Kubernetes or Docker\n"
            << ".SH SYNOPSIS\n.B " << name << "\n[\\fIcommand\\fR] [\\fIflags\\fR]\n"
            << ".SH DESCRIPTION\n"
            << "Installs a Zelkora gateway into Kubernetes (a helm chart) or Docker (compose), "
               "registers it with the cloud by an activation token, checks the host, cluster, "
               "registry, cloud and proxy beforehand, and removes it again. The \\fBsetup\\fR "
               "commands exist only on the gateway appliance image.\n"
            << ".SH COMMANDS\n";
  const std::vector<std::vector<std::string>> paths = {{},
                                                       {"install"},
                                                       {"uninstall"},
                                                       {"setup"},
                                                       {"setup", "init"},
                                                       {"setup", "node"},
                                                       {"setup", "node", "add"},
                                                       {"setup", "node", "token"},
                                                       {"setup", "updatehostname"}};
  for (const auto& path : paths) {
    std::string title = name;
    for (const auto& word : path) title += " " + word;
    std::cout << ".SS " << Roff(title) << "\n.nf\n" << Roff(Help(path)) << ".fi\n";
  }
  std::cout << ".SH ENVIRONMENT\n"
            << "HTTPS_PROXY, NO_PROXY, SSL_CERT_FILE, SSL_CERT_DIR, NO_COLOR, TERM, "
               "zelkora_cloud_native, and the gateway settings ZELKORA_*; see "
               "/usr/share/doc/"
            << name << ".\n"
            << ".SH EXIT STATUS\n"
            << "0 when the command ran to its end (a failed Docker install, uninstall or setup "
               "step prints its outcome and still ends with 0); 1 for a rejected command line, "
               "failed install settings, a failed Kubernetes install, a failed registration and "
               "a fatal stop.\n";
  return 0;
}
