// A library's table resolved on first use.

#include "system/shared_library.h"

#include <gtest/gtest.h>

#include <cstring>

// Declared only: no library defines it.
extern "C" int zc_symbol_no_library_has(void);

// Provides sym_strlen, the pointer that the table entry fills in and the tests call through.
ZC_DLSYM_PROTOTYPE(strlen);
ZC_DLSYM_PROTOTYPE(zc_symbol_no_library_has);

namespace zelkora::system {
namespace {

TEST(OpenSharedLibrary, ResolvesTheWholeTableOrNothing) {
  // strlen comes first and does exist in the library, so it could be resolved before the missing
  // name is met; the pointer must still be null afterwards.
  auto partial = OpenSharedLibrary("libc.so.6",
                                   {ZC_DLSYM_ARG(strlen), ZC_DLSYM_ARG(zc_symbol_no_library_has)});
  ASSERT_FALSE(partial);
  EXPECT_EQ(partial.error().message, "libc.so.6 lacks zc_symbol_no_library_has");
  // Has to be checked before the successful call below, which sets the same pointer.
  EXPECT_EQ(sym_strlen, nullptr);

  ASSERT_TRUE(OpenSharedLibrary("libc.so.6", {ZC_DLSYM_ARG(strlen)}));
  ASSERT_NE(sym_strlen, nullptr);
  EXPECT_EQ(sym_strlen("four"), 4u);
}

TEST(OpenSharedLibrary, SaysWhyALibraryCannotBeLoaded) {
  // Loading fails before any symbol matters, and the loader's own explanation follows the library
  // name in the message.
  auto missing = OpenSharedLibrary("libzc-none.so.1", {ZC_DLSYM_ARG(strlen)});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "cannot load libzc-none.so.1: libzc-none.so.1: cannot open shared object file: No "
            "such file or directory");
}

}  // namespace
}  // namespace zelkora::system
