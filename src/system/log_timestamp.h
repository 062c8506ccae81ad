#pragma once

#include <string>

namespace zelkora::system {

// "YYYY/MM/DD HH:MM:SS" in local time, the prefix of log lines and fatal stops.
std::string LogTimestamp();

}  // namespace zelkora::system
