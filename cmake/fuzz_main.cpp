// The fuzz program, all_fuzzers: every fuzz target of the tree, linked once. It runs the target it is called as:
// bin/<target> is a link to it, so `bin/settings_file_fuzz corpus/` fuzzes the settings file as a program of its own
// would, with libFuzzer's flags as usual. Each target's entry points carry its name, and each target registers them
// here as the program starts (cmake/Vorn.cmake writes both).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

using OneInput = int (*)(const std::uint8_t* data, std::size_t size);
using Initialize = int (*)(int* argc, char*** argv);

struct FuzzTarget {
    std::string_view name;
    OneInput one_input;
    Initialize initialize;  // none when the target sets nothing up
};

std::vector<FuzzTarget>& fuzz_targets()
{
    static std::vector<FuzzTarget> targets;
    return targets;
}

const FuzzTarget* chosen = nullptr;

}  // namespace

extern "C" int vorn_fuzz_register(const char* name, OneInput one_input, Initialize initialize)
{
    fuzz_targets().push_back({name, one_input, initialize});
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    std::string_view called = (*argv)[0];
    called.remove_prefix(called.rfind('/') + 1);  // npos + 1 is 0: a name without a folder is kept whole
    std::vector<FuzzTarget>& targets = fuzz_targets();
    const auto found = std::ranges::find(targets, called, &FuzzTarget::name);
    if (found == targets.end()) {
        std::ranges::sort(targets, {}, &FuzzTarget::name);
        std::fprintf(stderr, "all_fuzzers: \"%.*s\" is not a fuzz target; run one of these links to this program:\n",
                     static_cast<int>(called.size()), called.data());
        for (const FuzzTarget& target : targets) {
            std::fprintf(stderr, "  %.*s\n", static_cast<int>(target.name.size()), target.name.data());
        }
        std::exit(2);
    }
    chosen = &*found;
    return chosen->initialize != nullptr ? chosen->initialize(argc, argv) : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return chosen->one_input(data, size);
}
