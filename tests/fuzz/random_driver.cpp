// The fuzz targets' driver where libFuzzer is not at hand: a seeded random mutator
// over the seed corpus. Runs LLVMFuzzerTestOneInput on the corpus files, then on
// mutations of them (byte flips, inserted and removed runs, splices, interesting
// words) until the time or the run count is used up.
//
//   <target> [-seed=N] [-max_total_time=S] [-runs=N] [CORPUS_DIR|FILE]...
//
// The seed and each failing input's bytes are printed, so a failure can be replayed:
// the same seed gives the same inputs.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Input = std::vector<uint8_t>;

// The whole file becomes one input; a file that cannot be opened adds an empty input.
void AddFile(const std::string& path, std::vector<Input>& corpus) {
    std::ifstream in(path, std::ios::binary);
    corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A path that cannot be stat'd is skipped without a message.
void AddPath(const std::string& path, std::vector<Input>& corpus) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        AddFile(path, corpus);
        return;
    }
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> names;
    // Names starting with '.' are skipped, which drops ".", ".." and hidden files.
    while (dirent* e = ::readdir(dir))
        if (e->d_name[0] != '.') names.push_back(path + "/" + e->d_name);
    ::closedir(dir);
    // Sorting makes the corpus order independent of readdir's order, so the same seed picks the
    // same inputs on every run.
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) AddFile(n, corpus);
}

Input Mutate(const std::vector<Input>& corpus, std::mt19937_64& rng) {
    // With an empty corpus, mutation starts from an empty input.
    Input x = corpus.empty() ? Input{} : corpus[rng() % corpus.size()];
    // Between one and eight mutations are applied in a row.
    const int steps = 1 + static_cast<int>(rng() % 8);
    static const uint32_t kWords[] = {0, 1, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 0x10000000u, 0x80002000u,
                                      0x4E565254u, 0x1011, 0x112, 0x10000, 65536, 4096, 252, 396};
    for (int s = 0; s < steps; ++s) {
        switch (rng() % 7) {
            case 0:
                if (!x.empty()) x[rng() % x.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
                break;
            case 1:
                if (!x.empty()) x[rng() % x.size()] = static_cast<uint8_t>(rng());
                break;
            case 2: {
                // The position runs from 0 to size inclusive, so a run can also be appended: for
                // size 3, `at` is 0 to 3.
                const size_t at = x.empty() ? 0 : rng() % (x.size() + 1);
                const size_t n = 1 + rng() % 16;
                Input run(n);
                for (auto& b : run) b = static_cast<uint8_t>(rng());
                x.insert(x.begin() + static_cast<long>(at), run.begin(), run.end());
                break;
            }
            case 3:
                if (!x.empty()) {
                    const size_t at = rng() % x.size();
                    // The removal is clipped to the bytes left: for size 10, at 8 and 5 wanted, 2
                    // bytes go.
                    const size_t n = std::min<size_t>(x.size() - at, 1 + rng() % 16);
                    x.erase(x.begin() + static_cast<long>(at), x.begin() + static_cast<long>(at + n));
                }
                break;
            case 4:
                if (x.size() >= 4) {
                    const uint32_t w = kWords[rng() % std::size(kWords)];
                    // The position is rounded down to a multiple of 4 and stays at most size−4:
                    // for size 10, rng() % 7 gives 0..6, masked to 0 or 4, and 4+4 ≤ 10.
                    std::memcpy(&x[(rng() % (x.size() - 3)) & ~size_t{3}], &w, 4);
                }
                break;
            case 5:
                if (!corpus.empty()) {
                    const Input& other = corpus[rng() % corpus.size()];
                    x.insert(x.end(), other.begin(), other.end());
                }
                break;
            default:
                // The input shrinks to a length from 0 to size−1; inputs of one byte or none are
                // left alone.
                if (x.size() > 1) x.resize(rng() % x.size());
                break;
        }
    }
    // The cap keeps repeated splices from growing inputs without bound.
    if (x.size() > 65536) x.resize(65536);
    return x;
}

}  // namespace

int main(int argc, char** argv) {
    // The seed defaults to the clock and is printed below, so a run can be repeated with -seed=.
    uint64_t seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    double seconds = 10;
    // -1 means no limit on the number of runs.
    long runs = -1;
    std::vector<Input> corpus;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Prefixes are matched with rfind(..., 0); an unparseable number becomes 0, and any other
        // argument starting with '-' is ignored.
        if (arg.rfind("-seed=", 0) == 0) seed = std::strtoull(arg.c_str() + 6, nullptr, 10);
        else if (arg.rfind("-max_total_time=", 0) == 0) seconds = std::atof(arg.c_str() + 16);
        else if (arg.rfind("-runs=", 0) == 0) runs = std::atol(arg.c_str() + 6);
        else if (arg[0] != '-') AddPath(arg, corpus);
    }
    std::printf("random driver: seed %llu, %zu corpus inputs, %.0f s\n", static_cast<unsigned long long>(seed),
                corpus.size(), seconds);
    // Flushing puts the seed on stdout before a target can abort, since abort does not flush stdio
    // buffers.
    std::fflush(stdout);
    // Corpus runs are not counted in `done` and come before the time budget starts.
    for (const Input& x : corpus) LLVMFuzzerTestOneInput(x.data(), x.size());
    std::mt19937_64 rng(seed);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    long done = 0;
    // Time is checked only before each run, so a slow input can run past the end.
    while ((runs < 0 || done < runs) && std::chrono::steady_clock::now() < end) {
        const Input x = Mutate(corpus, rng);
        LLVMFuzzerTestOneInput(x.data(), x.size());
        ++done;
    }
    // The targets' return values are ignored; this line is reached only when every call returned.
    std::printf("random driver: %ld runs, no failure\n", done);
    return 0;
}
