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

// Returns what the command prints on its output stream for "--help", run inside this process. An
// empty path gives the root's help. `path` is taken by value, so the caller's list does not gain
// the extra word.
std::string Help(std::vector<std::string> path) {
  path.push_back("--help");
  std::ostringstream out, err;
  Options options;
  // The appliance's tree is always used, so the help of the `setup` commands can be printed on a
  // build host that is not an appliance. Empty Actions are enough because only help is asked for.
  RunCommandLine(path, /*iso=*/true, options, Actions{}, out, err);
  return out.str();
}

// Text for a no-fill block: backslashes escaped, lines that roff would take as requests
// protected, minus signs kept as minus signs.
std::string Roff(const std::string& text) {
  // One pass over the characters, so what is inserted is never read again: the backslash of an
  // added "\-" is not escaped a second time. The text "--all" followed by a line ".x" becomes
  // "\-\-all" and "\&.x".
  std::string out;
  // True at the start because the first character of a help text also opens a line, right after
  // the request that precedes it.
  bool line_start = true;
  for (char c : text) {
    // "\&" has no width and only moves the dot or apostrophe away from the line's first column,
    // where roff would run the line as a request and print nothing of it. The character itself is
    // still added below. Further along a line both are ordinary text and stay untouched.
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    // Set for the next character, so it has to come after the test above; set before it, a dot at
    // the start of a line would go unprotected.
    line_start = c == '\n';
    // "\e" prints a backslash, where a bare one would start an escape. "\-" prints a minus sign
    // that can be copied into a shell, where a plain "-" may be set as a hyphen.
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

// Writes the page to standard output from top to bottom. Only the command sections are generated.
// The literals hold finished roff, with their fonts and escapes written by hand, and do not pass
// through Roff, which would print "\fB" as text. New prose here needs "\\-" for a minus sign that
// users may copy.
int main(int argc, char** argv) {
  // Without an argument the date is empty. It still goes out between quotes, so that .TH keeps its
  // argument count and the fields after it do not move up by one.
  const std::string date = argc > 1 ? argv[1] : "";
  // Kept as a std::string so that the titles and paths below can be joined with "+".
  const std::string name = zelkora::cli::kProgramName;
  // .TH takes the page's title, its section, the date, the source and the manual's name, in that
  // order; the quotes hold together fields with blanks, such as program name and version. It has
  // to be the first request, as it sets up the header and footer. All later text is plain man
  // markup: .SH opens a section, \fB, \fI and \fR switch to bold, italic and back.
  std::cout << ".TH "
            << "ZELKORA-COLLECTOR-START 1 \"" << date << "\" \"" << name << " "
            << zelkora::cli::kProgramVersion
            << "\" \"User Commands\"\n"
            // No hyphenation: the paths below must stay whole to be copied.
            << ".nh\n"
            << ".SH NAME\n"
            << name << " \\- provision the Zelkora gateway collector in Kubernetes or Docker\n"
            << ".SH SYNOPSIS\n.B " << name << "\n[\\fIcommand\\fR] [\\fIflags\\fR]\n"
            << ".SH DESCRIPTION\n"
            << "Installs a Zelkora gateway into Kubernetes (a helm chart) or Docker (compose), "
               "registers it with the cloud by an activation token, checks the host, cluster, "
               "registry, cloud and proxy beforehand, and removes it again. The \\fBsetup\\fR "
               "commands exist only on the gateway appliance image.\n"
            << ".SH COMMANDS\n";
  // The commands shown and their order, each parent before its children; the empty path is the
  // root. The help texts are read from the tree but this list is not, so a new command gets its
  // section only when its path is added here, and a removed or renamed one has to be changed here
  // too.
  const std::vector<std::vector<std::string>> paths = {{},
                                                       {"install"},
                                                       {"status"},
                                                       {"support-bundle"},
                                                       {"uninstall"},
                                                       {"setup"},
                                                       {"setup", "init"},
                                                       {"setup", "node"},
                                                       {"setup", "node", "add"},
                                                       {"setup", "node", "token"},
                                                       {"setup", "updatehostname"}};
  // Each path becomes one subsection under COMMANDS, with the path as heading and its help as
  // body.
  for (const auto& path : paths) {
    // The program's name followed by the words of the path, so {"setup", "node"} gives a title
    // ending in " setup node" and the root's title is the name alone.
    std::string title = name;
    for (const auto& word : path) title += " " + word;
    // .nf keeps the line breaks and columns of the help as printed, and .fi returns to filled
    // text; without it the prose of the next sections would also be set unfilled. A request counts
    // only at the start of a line, so the help has to end in a newline for .fi to work. The title
    // is escaped as well, for the hyphens in names such as "support-bundle".
    std::cout << ".SS " << Roff(title) << "\n.nf\n" << Roff(Help(path)) << ".fi\n";
  }
  // The directory of the documents the page refers to, named after the program. Its leading slash
  // also means that a line starting with it is not taken for a request.
  const std::string doc = "/usr/share/doc/" + name;
  // From here to the end the text is fixed and not derived from the program: the keys of the JSON
  // status, the exit statuses, the environment variables and the file paths have to be changed
  // here whenever the program changes them. In each entry .TP takes the next line as its tag and
  // the text after it as the indented body, so a tag must stay on a single line, however many
  // names it lists. The order of the << operands is the order of the page.
  std::cout << ".SH STATUS OUTPUT\n"
            << "\\fBstatus \\-o json\\fR prints one JSON object (no secret is ever in it); "
               "keys keep their meaning while \\fBschema_version\\fR is 1, and a key missing "
               "from the list below is not one to rely on. Texts are null when not known.\n"
            << ".TP\nschema_version\n1.\n"
            << ".TP\nenvironment\n\"k8s\" or \"docker\".\n"
            << ".TP\nstate\n\"running\" (exit status 0), \"not-running\" (3), "
               "\"not-installed\" (4) or \"unknown\" (1: see \\fBerror\\fR).\n"
            << ".TP\ninstalled\ntrue, false, or null when it could not be told.\n"
            << ".TP\ngateway\nnull, or the registration as the gateway holds it: \\fBname\\fR "
               "(null: the name the cloud shows is kept by the cloud alone), \\fBcloud\\fR (the "
               "cloud's API server), \\fBclient_id\\fR, \\fBmanaged_server\\fR, "
               "\\fBprofile_type\\fR.\n"
            << ".TP\nversions\nThe version list as an object of name and version (the config "
               "map kestro\\-version\\-info, or the data directory's versionInfo), or null.\n"
            << ".TP\ninterrupted_install (k8s)\nnull, or the install that holds the "
               "namespace's claim: \\fBlive\\fR (true: it runs now), \\fBstep\\fR "
               "(registering, registered, chart), \\fBregistration_kept\\fR, \\fBgateway\\fR, "
               "\\fBhost\\fR, \\fBpid\\fR, \\fBstarted\\fR, \\fBrenewed\\fR, \\fBwhat\\fR (in "
               "words) and \\fBfinish\\fR (what finishes it; null while it runs).\n"
            << ".TP\nerror\nnull, or why the status could not be read.\n"
            << ".TP\nnamespace, release, workloads (k8s)\n\\fBrelease\\fR: null or "
               "\\fBname\\fR, \\fBstatus\\fR (helm's: deployed, failed, pending\\-install, ...), "
               "\\fBrevision\\fR, \\fBchart_version\\fR, \\fBapp_version\\fR, \\fBupdated\\fR. "
               "\\fBworkloads\\fR: each Deployment, StatefulSet and DaemonSet of the release "
               "with \\fBkind\\fR, \\fBname\\fR, \\fBfound\\fR, \\fBready\\fR, \\fBdesired\\fR, "
               "\\fBavailable\\fR and \\fBpods_not_ready\\fR: \\fBname\\fR, \\fBreason\\fR "
               "(ImagePullBackOff, CrashLoopBackOff, Unschedulable, ...), \\fBmessage\\fR, "
               "\\fBcontainer\\fR, \\fBimage\\fR, \\fBrestarts\\fR, \\fBlog\\fR (the last lines "
               "of a crashing container).\n"
            << ".TP\ndata_directory, data_directory_exists, registered, compose_command, "
               "services (docker)\n\\fBservices\\fR: each service of the compose file with "
               "\\fBname\\fR, \\fBcontainer\\fR (whether it has one), \\fBstate\\fR (the "
               "engine's), \\fBhealth\\fR, \\fBrunning\\fR, \\fBexit_code\\fR, \\fBrestarts\\fR, "
               "\\fBimage\\fR, \\fBlog\\fR (the last lines of a service that is not running).\n"
            << ".SH DEBUG OUTPUT\n"
            << "With \\fB\\-\\-debug\\fR (on every command) each line on standard error "
               "that begins with \"debug: \" names a program run (\"run\" and its argument "
               "list, as a shell would read it back), then its exit status or signal and how long "
               "it took in seconds, or a request to the cloud (method, address, status, time). "
               "Secrets (the activation token, passwords, the cloud's keys) show as ********, "
               "also in the address. What the command prints otherwise and its exit status are "
               "the same as without it.\n"
            << ".SH ENVIRONMENT\n"
            << ".TP\nHTTPS_PROXY, https_proxy, NO_PROXY, no_proxy, SSL_CERT_FILE, SSL_CERT_DIR\n"
               "The proxy and the trusted certificates of the tool's own requests; see "
            << doc << "/docs/network.md.\n"
            << ".TP\nZELKORA_*\nThe gateway settings (database account, partner integration); "
               "see "
            << doc << "/docs/settings.md.\n"
            << ".TP\nzelkora_cloud_native\nWith the value enable, \\fBinstall\\fR "
               "registers a gateway that already runs in the cluster, without the cluster checks "
               "and the chart: it removes an earlier deregistration job's objects, creates the "
               "config map kestro-version-info and stores the answer in the secret "
               "kestro-secret.\n"
            << ".TP\napp_version, chart_version\nThe versions written into the config map "
               "kestro-version-info: read from the environment in the cloud-native mode; "
               "otherwise taken from the installed release.\n"
            << ".TP\nPATH\nWhere the programs the tool runs are found; \\fBuninstall\\fR "
               "makes sure kubectl and helm are there before it removes anything.\n"
            << ".TP\nHOME, USER\nHOME holds the Docker gateway's data directory (else the user "
               "database's entry is used); USER and HOME stand in for a user missing from the "
               "user database.\n"
            << ".TP\nNO_COLOR, TERM, WT_SESSION\nThe console's colours and animation.\n"
            << ".TP\nTMPDIR\nWhere \\fBinstall \\-\\-dry\\-run\\fR keeps, in a directory "
               "only the user can enter and removes before it ends, its throw-away registry "
               "login (/tmp when unset or unusable, else the home directory). The Docker data "
               "directory is rehearsed in the home directory itself.\n"
            << ".SH EXIT STATUS\n"
            << ".TP\n0\nThe command did what it was asked, or found it already done (an "
               "already registered Docker gateway that is running, an already installed K3s), "
               "or printed help or the version.\n"
            << ".TP\n1\nThe command line was rejected, or the command's last line reports a "
               "failure: a failed check, registration, install, setup step or removal, an "
               "invalid environment, a missing privilege, or a removal that left something "
               "behind (named in the last line). \\fBinstall \\-\\-wait\\fR: also a gateway "
               "installed that did not run within \\-\\-timeout.\n"
            << ".TP\n3, 4\n\\fBstatus\\fR only: 3 the gateway is installed but not running, "
               "4 no gateway is installed (0 running, 1 the status could not be read).\n"
            << ".TP\n130, 143, 129\n\\fBinstall \\-\\-wait\\fR stopped while waiting by "
               "Ctrl\\-C (SIGINT), SIGTERM or SIGHUP: the gateway is installed and left as it "
               "is.\n"
            << ".SH FILES\n"
            << ".TP\n$HOME/zelkora_gateway\nThe Docker gateway's data directory: registration, "
               "configuration, compose file and database data. Removed by \\fBuninstall -e "
               "docker\\fR.\n"
            << ".TP\n/var/voz/info.properties\nThe appliance information file (read only); "
               "with iso_details=true the \\fBsetup\\fR commands are offered. A file there that is "
               "not a regular file or is larger than 1 MiB is not read: a warning on standard "
               "error says so, and the host is not taken as the appliance.\n"
            << ".TP\n/etc/hosts\nRewritten by \\fBsetup updatehostname\\fR once "
               "hostnamectl has set the new name.\n"
            << ".TP\n/usr/share/bash-completion/completions/zelkora-collector-start, "
               "/usr/share/zsh/vendor-completions/_zelkora-collector-start, "
               "/usr/share/fish/vendor_completions.d/zelkora-collector-start.fish\n"
               "Completion of the commands, options and their values for bash, zsh and fish.\n"
            << ".TP\n"
            << doc
            << "/README.md\nUsage, exit status, the configuration file's "
               "keys, what an install lays down and how to remove it, what the registration "
               "sends.\n"
            << ".SH SEE ALSO\n.nf\n"
            << doc << "/README.md\n"
            << doc << "/docs/network.md\n"
            << doc << "/docs/settings.md\n.fi\n";
  return 0;
}
