#include "system/console.h"

namespace zelkora::system {

bool ShowSpinner(const std::string&, const std::string&, const std::string&, const std::string&,
                 const std::function<bool()>& runnable) {
  return runnable();
}

}  // namespace zelkora::system
