// Runs fuzz inputs without libFuzzer: each argument is a file or a directory of files, and
// every file is one input. Each input is handed over in a buffer of exactly its size, as
// libFuzzer does, so a read past its end is caught by the sanitizer builds.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

namespace {

bool replay(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot be read\n", file.string().c_str());
        return false;
    }
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<uint8_t> input(bytes.begin(), bytes.end());
    LLVMFuzzerTestOneInput(input.data(), input.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int inputs = 0;
    for (int i = 1; i < argc; ++i) {
        const fs::path path = argv[i];
        if (fs::is_directory(path)) {
            for (const fs::directory_entry& entry : fs::directory_iterator(path))
                if (entry.is_regular_file() && replay(entry.path())) ++inputs;
        } else if (replay(path)) {
            ++inputs;
        }
    }
    // An empty corpus would make the test pass without checking anything.
    std::printf("%d inputs replayed\n", inputs);
    return inputs > 0 ? 0 : 1;
}
