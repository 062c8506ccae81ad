#pragma once

#include <string>

namespace zelkora::cloud {

// The cloud's answer to a registration, one text per element of its XML.
struct RegistrationResponse {
  std::string RootElement;  // name of the answer's root element
  std::string ActivationToken;
  std::string Status;
  std::string ClientId;
  std::string AlertsUrl;
  std::string ErrorMessage;
  std::string UUID;
  std::string ApiServer;
  std::string ApiKey;
  std::string ApiSecret;
  std::string ManagedServer;
  std::string ProfileType;
  std::string ProfileToken;
};

}  // namespace zelkora::cloud
