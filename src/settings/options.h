#pragma once

#include <string>

#include "settings/defaults.h"

namespace zelkora::settings {

// Every option variable of the command tree. Each holds its default until the parser fills
// it; variables shared by two commands are filled by whichever command runs.
struct Options {
  // Not an option: whether this is the appliance image (appliance::GetIsoStatus, read from the
  // appliance information file), which main puts here for the flows.
  bool iso = false;
  // every command: the children run and the cloud's exchanges on standard error
  std::string debug = "false";
  // install (and uninstall for namespace/environment)
  std::string namespace_ = "default";
  std::string url;
  std::string key;
  std::string config;
  std::string protocol;
  std::string proxyIp;
  std::string proxyPort;
  std::string userName;
  std::string password;
  std::string squidproxy;
  std::string environment = "k8s";
  std::string helmChartVersion;
  std::string kestroVersion = "16.0.0";
  std::string repository;
  std::string repoUser;
  std::string repoPass;
  std::string repoFile;
  std::string thirdPartyApp;
  std::string gatewayName;
  std::string skip_prechecks = "false";
  // install: pre-checks to skip by name, comma-separated (k8s::SkippedChecks)
  std::string skip_check;
  std::string storageClass;
  std::string registrationConfig;
  // install and uninstall: check and tell, change nothing
  std::string dry_run = "false";
  // install: wait until the gateway runs, at most this long ("" until the file or the default
  // fills them)
  std::string wait;
  std::string timeout;
  // status: "text" or "json"
  std::string output = "text";
  // support-bundle: the archive to write ("": one named after the time, in the working directory)
  std::string bundle_file;
  // setup init
  std::string enable_ha = "false";
  std::string loadbalancer_ip;
  std::string ha_repository = kDefaultRegistry;
  std::string clusterCIDR;
  std::string serviceCIDR;
  // setup node add
  std::string nodeurl;
  std::string token;
  std::string reset;

  bool operator==(const Options&) const = default;
};

}  // namespace zelkora::settings
