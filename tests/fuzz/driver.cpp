// A small mutation driver for the fuzz targets of this folder, so that they
// run with the project's own compiler and its sanitizers (scripts/fuzz.sh).
// The same targets link with libFuzzer where a compiler offers it.
//
//   fuzz_<target> [seed files…]      FUZZ_RUNS (100000) and FUZZ_SEED (1)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::string mutate(std::string input, std::mt19937_64& random, const std::vector<std::string>& pool) {
    const int steps = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < steps; ++i) {
        const auto at = input.empty() ? 0 : random() % (input.size() + 1);
        switch (random() % 6) {
            case 0:
                if (!input.empty()) input[at % input.size()] ^= static_cast<char>(1u << (random() % 8));
                break;
            case 1: input.insert(at, 1, static_cast<char>(random() % 256)); break;
            case 2:
                if (!input.empty()) input.erase(at % input.size(), 1 + random() % 8);
                break;
            case 3: {
                const auto& other = pool[random() % pool.size()];
                if (!other.empty()) {
                    const auto from = random() % other.size();
                    input.insert(at, other.substr(from, 1 + random() % 64));
                }
                break;
            }
            case 4: {
                static const char* tokens[] = {"\r\n", "\r\n\r\n", "%", "%2e", "?", "&", "=", ":", " ", "/",
                                               "0\r\n\r\n", "ffffffffffffffff", "{", "[", "\"", "\\u0000"};
                input.insert(at, tokens[random() % (sizeof tokens / sizeof *tokens)]);
                break;
            }
            default:
                if (!input.empty()) input.append(input.substr(at % input.size(), 1 + random() % 32));
        }
        if (input.size() > 200'000) input.resize(200'000);
    }
    return input;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> pool;
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        pool.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (pool.empty()) pool.emplace_back();
    const char* runs_text = std::getenv("FUZZ_RUNS");
    const char* seed_text = std::getenv("FUZZ_SEED");
    const long runs = runs_text ? std::atol(runs_text) : 100'000;
    std::mt19937_64 random(seed_text ? std::strtoull(seed_text, nullptr, 10) : 1);
    for (const auto& seed : pool) LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(seed.data()), seed.size());
    for (long run = 0; run < runs; ++run) {
        auto input = mutate(pool[random() % pool.size()], random, pool);
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
        if (random() % 64 == 0) pool.push_back(std::move(input));
        if (pool.size() > 4'096) pool.erase(pool.begin() + 1 + static_cast<long>(random() % (pool.size() - 1)));
    }
    std::printf("%ld runs\n", runs);
    return 0;
}
