// Replay driver for fuzz targets when libFuzzer is not available: runs every file of the
// seed corpus folders given as arguments, then a bounded number of pseudo-random inputs
// derived from them (byte flips, truncations, splices), so that decoders of outside input
// run under the sanitizers in every configuration.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  std::vector<std::vector<uint8_t>> seeds;
  for (int i = 1; i < argc; ++i) {
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(argv[i], ec)) {
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path(), std::ios::binary);
      seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  if (seeds.empty()) seeds.emplace_back();
  for (auto& s : seeds) LLVMFuzzerTestOneInput(s.data(), s.size());
  const char* env = std::getenv("VTR_FUZZ_RUNS");
  long runs = env ? std::atol(env) : 20000;
  std::mt19937 rng(12345);
  for (long r = 0; r < runs; ++r) {
    std::vector<uint8_t> in = seeds[rng() % seeds.size()];
    int edits = 1 + rng() % 8;
    for (int e = 0; e < edits; ++e) {
      switch (rng() % 4) {
        case 0: if (!in.empty()) in[rng() % in.size()] ^= uint8_t(1u << (rng() % 8)); break;
        case 1: if (!in.empty()) in.resize(rng() % in.size()); break;
        case 2: in.insert(in.begin() + (in.empty() ? 0 : rng() % in.size()), uint8_t(rng())); break;
        case 3: if (!in.empty()) in[rng() % in.size()] = uint8_t(rng() % 2 ? 0xFF : 0x00); break;
      }
    }
    LLVMFuzzerTestOneInput(in.data(), in.size());
  }
  std::printf("fuzz replay: %zu seeds, %ld runs\n", seeds.size(), runs);
  return 0;
}
