/*
 * Runs each test against its own host process. SetUp writes each board-file text into a fresh
 * temporary directory, starts the host with one "--board" argument per file and its kernel trace
 * directed into that directory, then opens g_WdmMgr on the devices the host publishes. TearDown
 * closes those handles before the host is stopped, then deletes the directory. The helpers in
 * between go either through the open transport (DPRAM reads on device 0, the command counter built
 * on them, resource queries) or through the host: control-socket knobs and the trace file.
 */
#include "driver_host.h"

#include <cstdlib>
#include <fstream>
#include <thread>

#include "board/registers.h"
#include "wait_for.h"

namespace e2e {

void DriverHostTest::SetUp() {
    char pattern[] = "/tmp/trovan-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    std::vector<std::string> args;
    const std::vector<std::string> boards = BoardFiles();
    for (size_t i = 0; i < boards.size(); ++i) {
        const std::string path = root_ + "/board" + std::to_string(i) + ".board";
        std::ofstream(path) << boards[i];
        args.insert(args.end(), {"--board", path});
    }
    host_ = std::make_unique<testdrv::HostProcess>(TROVAN_HOST, args,
                                                   std::vector<std::string>{"TROVAN_KERNEL_TRACE=" + root_ + "/trace"});
    ASSERT_TRUE(host_->Ready()) << "trovan-host did not start";
    // With no board files the host starts its default board, so one device is still expected; with
    // two files, two.
    const int expected = boards.empty() ? 1 : static_cast<int>(boards.size());
    ASSERT_EQ(ReopenDevices(), expected);
}

void DriverHostTest::TearDown() {
    g_WdmMgr.CloseDevices();
    host_.reset();
    // root_ is still empty if mkdtemp failed and SetUp returned early, so nothing is deleted then.
    if (!root_.empty()) (void)!std::system(("rm -rf '" + root_ + "'").c_str());
}

std::string DriverHostTest::Control(const std::string& command) const { return host_->Control(command); }

void DriverHostTest::SetKnob(const std::string& key, const std::string& value) {
    ASSERT_EQ(Control("knob 0 " + key + " " + value), "ok") << key;
}

std::string DriverHostTest::Knob(const std::string& key) const {
    const std::string answer = Control("knob 0 " + key);
    const auto end = answer.find('\n');
    // Only the first answer line is kept, which is the knob's value; any lines after it are
    // dropped.
    return end == std::string::npos ? answer : answer.substr(0, end);
}

std::vector<uint8_t> DriverHostTest::ReadDpram(uint32_t offset, uint32_t length) {
    std::vector<uint8_t> bytes(length);
    EXPECT_EQ(g_WdmMgr.SendRequest(0, DF_DPRAM_READ, offset, length, bytes.data()), 0);
    return bytes;
}

uint32_t DriverHostTest::ReadDpram32(uint32_t offset) {
    const std::vector<uint8_t> bytes = ReadDpram(offset, 4);
    // The bytes are little-endian. Byte 3 is widened to uint32_t before the shift by 24, so its
    // top bit does not land in an int's sign bit.
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t{bytes[3]} << 24;
}

uint8_t DriverHostTest::CommandCounter() { return ReadDpram(board::kDpCommandCounter, 1)[0]; }

void DriverHostTest::WaitCommandsTaken(uint8_t from, unsigned count) {
    // The difference is taken modulo 256, so the counter wrapping still counts correctly: from
    // 0xFF to 0x01 is 2.
    while (static_cast<uint8_t>(CommandCounter() - from) < count)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

uint32_t DriverHostTest::MemoryBase(unsigned window, int device) {
    // Zero-filled, so a window the driver does not report reads as 0.
    uint32_t bases[board::kMemoryWindows] = {};
    EXPECT_EQ(g_WdmMgr.SendRequest(device, DF_GET_RESOURCES, nullptr, nullptr, 0, bases,
                                   static_cast<int>(board::kMemoryWindows)),
              0);
    return bases[window];
}

size_t DriverHostTest::TraceLines(const std::string& text, size_t atLeast) const {
    size_t count = 0;
    testdrv::WaitFor(
        [&] {
            std::ifstream trace(root_ + "/trace");
            // The file is read again in full on every poll, so the count restarts at zero. With
            // atLeast 0 the first pass already succeeds.
            count = 0;
            for (std::string line; std::getline(trace, line);) count += line.find(text) != std::string::npos;
            return count >= atLeast;
        },
        std::chrono::seconds(30));
    return count;
}

int DriverHostTest::ReopenDevices() {
    g_WdmMgr.CloseDevices();
    int lastError = 0, count = 0;
    // Returns 0 devices when OpenDevices fails.
    return g_WdmMgr.OpenDevices(0, &lastError, &count) ? count : 0;
}

}  // namespace e2e
