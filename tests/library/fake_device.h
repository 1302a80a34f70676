// A fake device for the transport's tests: an interface socket in a private
// device directory, served from a thread of the test. It records every request
// and answers it as the handler says, so that a sender's record layout and its
// handling of each outcome show without a host.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "trovan/protocol.h"

namespace faketest {

struct Request {
    uint32_t code;
    std::vector<uint8_t> in;
    uint32_t outSize;
};

struct Answer {
    uint32_t dispatch = 0;     // Win32 code of the dispatch; 997 makes the request pending
    uint32_t completion = 0;   // Win32 code of the completion
    std::vector<int32_t> out;  // the words copied back (cut to the caller's length)
};

// The request's slots.
inline std::vector<DF_SLOT> Slots(const Request& r) {
    std::vector<DF_SLOT> s(r.in.size() / sizeof(DF_SLOT));
    std::memcpy(s.data(), r.in.data(), s.size() * sizeof(DF_SLOT));
    return s;
}

// The device runs in this process: a slot's address is the caller's variable.
template <class T>
void WriteVar(DF_SLOT slot, T value) {
    std::memcpy(reinterpret_cast<void*>(slot), &value, sizeof value);
}

class FakeDevice {
public:
    using Handler = std::function<Answer(const Request&)>;
    // Publishes VQADevice<unit> under `deviceDir` (which must exist). A non-zero
    // `createError` fails every open with that Win32 code, as a driver's failed
    // Create does.
    FakeDevice(const std::string& deviceDir, Handler handler, unsigned unit = 0, uint32_t createError = 0);
    ~FakeDevice();
    FakeDevice(const FakeDevice&) = delete;
    FakeDevice& operator=(const FakeDevice&) = delete;

    std::vector<Request> Requests();

private:
    void Serve();
    void ServeConnection(int sock);

    Handler handler_;
    uint32_t createError_ = 0;
    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::mutex mutex_;
    std::vector<Request> requests_;
    std::thread thread_;
};

}  // namespace faketest
