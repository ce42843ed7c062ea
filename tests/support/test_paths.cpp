// The one object that holds the checkout's and the build's folders.
#include "support/test_paths.h"

namespace savrun_test {
const char* source_dir() { return SAVRUN_CHECKOUT_DIR; }
const char* test_bin_dir() { return SAVRUN_TESTS_BUILD_DIR; }
}  // namespace savrun_test
