/*
 * An empty HOME counts as unset, so the user database is asked then too.
 */
#include "system/home_directory.h"

namespace zelkora::system {

std::string HomeDirectory(const Context& context) {
  if (std::string home = context.environment.Value("HOME"); !home.empty()) return home;
  return context.user_home(context.user_id()).value_or("");
}

}  // namespace zelkora::system
