// Where the checkout and the test binaries are. Every test file sees these
// two names (the build includes this header first); they are calls rather
// than string constants so that a test's object file does not depend on the
// folder it was built in, and another checkout's build takes it from ccache.
#pragma once

namespace savrun_test {
const char* source_dir();
const char* test_bin_dir();
}  // namespace savrun_test

#define SAVRUN_SOURCE_DIR (::savrun_test::source_dir())
#define SAVRUN_TEST_BIN_DIR (::savrun_test::test_bin_dir())
