// One client process of the channel stress test: `threads` threads send `requests`
// requests each through the library's transport (one handle shared by the
// process's threads, as an application's), each request's reply checked against
// the request: a DPRAM block written and read back in the thread's own scratch
// bytes, a delayed-reply command (pending until the status engine completes it), a
// direct query, a region taken and given back, a refused record. Exits 0 when every
// reply matched (a delayed command may also end in the DSP's time-out, counted and
// printed, as long as some delayed replies came), 1 at the first mismatch (printed).
//
// stress_client DEVICE_DIR THREADS REQUESTS SEED FIRST_SLOT (scratch slots 0 to 63)
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "board/registers.h"
#include "core/api_frame.h"
#include "core/wdm_mgr.h"
#include "raw_status.h"
#include "trovan/protocol.h"
#include "trovan/trovan.h"

namespace {

// The last 0x100 bytes of the board's DPRAM are no one's: 4 bytes a thread (64 threads).
constexpr uint32_t kDpramLength = board::kDpramLength;
constexpr uint32_t kScratch = kDpramLength - 0x100;
static_assert(kScratch >= board::kDpFirmwareFrame + board::kDpFirmwareFrameBytes);

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) return 2;
    ::setenv("TROVAN_DEVICE_DIR", argv[1], 1);
    const int threads = std::atoi(argv[2]);
    const int requests = std::atoi(argv[3]);
    const uint64_t seed = std::strtoull(argv[4], nullptr, 10);
    const int firstSlot = std::atoi(argv[5]);
    CVexaKORDWdmMgr mgr;
    int lastError = 0, count = 0;
    if (!mgr.OpenDevices(0, &lastError, &count) || count < 1) {
        std::fprintf(stderr, "stress client: no device (%d)\n", lastError);
        return 1;
    }
    std::atomic<bool> failed{false};
    std::atomic<int> dspTimeOuts{0}, delayedDone{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            std::mt19937_64 rng(seed * 1000 + static_cast<uint64_t>(t));
            const uint32_t mine = kScratch + 4u * static_cast<uint32_t>((firstSlot + t) % 64);
            auto fail = [&](const char* what, long got, long want) {
                std::fprintf(stderr, "stress client %d/%d: %s: got %ld, want %ld\n", static_cast<int>(seed), t, what,
                             got, want);
                failed = true;
            };
            for (int i = 0; i < requests && !failed; ++i) {
                switch (rng() % 5) {
                    case 0: {
                        uint8_t out[4], back[4] = {};
                        for (auto& b : out) b = static_cast<uint8_t>(rng());
                        int s = testdrv::RawStatus([&] { return mgr.SendRequest(0, DF_DPRAM_WRITE, mine, 4u, out); });
                        if (s != 0) fail("DPRAM write", s, 0);
                        s = testdrv::RawStatus([&] { return mgr.SendRequest(0, DF_DPRAM_READ, mine, 4u, back); });
                        if (s != 0) fail("DPRAM read", s, 0);
                        if (std::memcmp(out, back, 4) != 0) fail("DPRAM read back", back[0], out[0]);
                        break;
                    }
                    case 1: {
                        // The status ticks run at real-time priority and the board's DSP
                        // does not: on a crowded machine the DSP may not answer within
                        // the driver's budget, and the driver's time-out is then the
                        // reply this request is owed.
                        const int s = testdrv::RawStatus([&] { return mgr.SendRequest(0, DF_GN_SET_COMM_STATES, 0, 1, 0); });
                        const int result = api::ConvertDriverStatus(s);
                        if (result == API_ERR_DSP_REPLY_TIMEOUT) {
                            ++dspTimeOuts;
                        } else if (result != 0) {
                            fail("delayed reply", s, 0);
                        } else {
                            ++delayedDone;
                        }
                        break;
                    }
                    case 2: {
                        uint32_t word = 0xDEADBEEF;
                        const int s = testdrv::RawStatus([&] { return mgr.SendRequest(0, DF_GN_GET_COMM_STATES, 0, 7, &word); });
                        if (s != 0) fail("comm states", s, 0);
                        if (word != 0) fail("comm states selector 7", static_cast<long>(word), 0);
                        break;
                    }
                    case 3: {
                        int s = testdrv::RawStatus([&] { return mgr.SendRequest(0, DF_DPRAM_BUSY_ENABLE, 0x100u, 1, 1000); });
                        if (s != 0) fail("busy enable", s, 0);
                        s = testdrv::RawStatus([&] { return mgr.SendRequest(0, DF_DPRAM_BUSY_DISABLE, 0x100u); });
                        if (s != 0) fail("busy disable", s, 0);
                        break;
                    }
                    default: {
                        // Beyond the DPRAM window: refused by validation, the word passes through.
                        uint8_t b[4];
                        const int s = testdrv::RawStatus([&] { return mgr.SendRequest(0, DF_DPRAM_READ, kDpramLength, 8u, b); });
                        if (s != DF_ERR_PARAM_RANGE) fail("refused read", s, DF_ERR_PARAM_RANGE);
                        break;
                    }
                }
            }
        });
    }
    for (auto& t : pool) t.join();
    mgr.CloseDevices();
    if (dspTimeOuts > 0) {
        std::fprintf(stderr, "stress client %d: %d delayed commands timed out, %d answered\n", static_cast<int>(seed),
                     dspTimeOuts.load(), delayedDone.load());
        // A slow DSP now and then, not a driver that never delivers a delayed reply.
        if (delayedDone == 0) failed = true;
    }
    return failed ? 1 : 0;
}
