// The cloud's registration requirements (JSON).
#include <cstdint>

#include "cloud/dependencies.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto response = zelkora::cloud::ParseDependencyResponse(zelkora::fuzz::Text(data, size));
  for (const auto& dependency : response.Dependency) (void)dependency.Hostname.size();
  return 0;
}
