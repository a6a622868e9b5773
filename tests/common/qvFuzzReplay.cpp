// Replays a fuzz target's seed inputs without libFuzzer: every file named on
// the command line, or found below a folder named there, goes once through
// LLVMFuzzerTestOneInput. Built with the ordinary compiler when fuzzing is
// off, so CTest runs each target's corpus under the sanitizers on every test
// run and a seed that once found a fault keeps guarding against it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool Replay(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", file.string().c_str());
    return false;
  }
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A copy of exactly the input's size, so reading past its end is a report
  // under AddressSanitizer as it is under libFuzzer.
  std::vector<uint8_t> data(bytes.begin(), bytes.end());
  std::fprintf(stderr, "%s (%zu bytes)\n", file.string().c_str(), data.size());
  LLVMFuzzerTestOneInput(data.empty() ? nullptr : data.data(), data.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path arg(argv[i]);
    std::error_code ec;
    if (std::filesystem::is_directory(arg, ec)) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(arg))
        if (entry.is_regular_file()) files.push_back(entry.path());
    } else {
      files.push_back(arg);
    }
  }
  // A replay without seeds would pass while checking nothing.
  if (files.empty()) {
    std::fprintf(stderr, "usage: %s SEED-FILE-OR-FOLDER... (no seed inputs found)\n", argv[0]);
    return 2;
  }
  std::sort(files.begin(), files.end());
  int failed = 0;
  for (const auto& file : files)
    if (!Replay(file)) ++failed;
  std::fprintf(stderr, "%zu seed inputs replayed\n", files.size() - static_cast<size_t>(failed));
  return failed ? 1 : 0;
}
