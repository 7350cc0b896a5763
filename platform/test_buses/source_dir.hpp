#pragma once
// The source tree, where tests keep their data files (header only, needs no linking): VORN_SOURCE_DIR, which CTest
// sets, else the tree the test program was built from, so that a test program run by hand finds its data too. When
// neither is there, the program says so and ends with a failure instead of reading files that are not there.

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace test_buses {

inline std::filesystem::path source_dir()
{
    if (const char* set = std::getenv("VORN_SOURCE_DIR"); set != nullptr && *set != '\0') {
        return set;
    }
#ifdef VORN_TEST_SOURCE_DIR
    if (std::filesystem::is_directory(VORN_TEST_SOURCE_DIR)) {
        return VORN_TEST_SOURCE_DIR;
    }
#endif
    std::fputs("The tests' data files are not found: set VORN_SOURCE_DIR to the source folder (ctest sets it).\n",
               stderr);
    std::exit(2);
}

}  // namespace test_buses
