// Lines from several threads stay whole while the mode changes under them, and
// the pipe client's records from several threads arrive whole.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/kord_log.h"
#include "core/ss_log.h"
#include "log_test_util.h"

namespace {

constexpr int kThreads = 4;
constexpr int kLinesPerThread = 200;

TEST(LogConcurrency, FileLinesStayWholeWhileTheModeChanges) {
    const std::string dir = logtest::MakeTempDir();
    const std::string name = dir + "/lines.log";
    g_Log.MapLevelMemory();
    g_Log.SetFile(name.c_str(), true);
    g_Log.SetMode(LOG_MODE_FILE);

    std::atomic<int> running{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &running] {
            for (int i = 0; i < kLinesPerThread; ++i) g_Log.Print(0, "thread %d line %d", t, i);
            --running;
        });
    }
    for (bool on = false; running.load() > 0; on = !on) g_Log.SetMode(on ? LOG_MODE_FILE : 0);
    for (auto& th : threads) th.join();
    g_Log.SetMode(0);

    const std::string stamp = logtest::kFileStampShape;
    for (const auto& line : logtest::SplitLines(logtest::ReadFile(name))) {
        int t = -1, i = -1;
        char end = 0;
        ASSERT_TRUE(logtest::MatchesShape(line.substr(0, stamp.size()), stamp)) << line;
        ASSERT_EQ(std::sscanf(line.c_str() + stamp.size(), "thread %d line %d%c", &t, &i, &end), 3) << line;
        EXPECT_EQ(end, '\r') << line;
    }
}

TEST(LogConcurrency, PipeRecordsFromSeveralThreadsArriveWhole) {
    const std::string dir = logtest::MakeTempDir();
    logtest::LogServer server("ConcurrentPipe", dir + "/out.log");
    ASSERT_TRUE(server.WaitListening());
    SS_Log log("ConcurrentPipe");

    // The records that went, by thread. A server that falls behind for longer than
    // the pipe's short wait (a loaded machine) has records dropped: those are not
    // looked for.
    std::vector<std::vector<std::string>> sent(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &log, &sent] {
            for (int i = 0; i < kLinesPerThread; ++i) {
                const std::string text = "thread " + std::to_string(t) + " record " + std::to_string(i);
                log.SetLocation(__FILE__, __LINE__);
                if (log.Write(SS_FILTER_ENTRY_EXIT, text.c_str()) == SS_WRITE_OK) sent[t].push_back(text);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(server.Stop(), 0);

    std::set<std::string> expected;
    for (const auto& texts : sent)
        for (const auto& text : texts) expected.insert(logtest::RecordShape(text));
    EXPECT_FALSE(expected.empty());
    const auto lines = server.Lines();
    EXPECT_EQ(lines.size(), expected.size());
    const std::string stampShape = "####-##-## ##:##:##.### ";
    for (const auto& line : lines) {
        // A stamp, then exactly one of the texts sent, each once.
        ASSERT_TRUE(logtest::MatchesShape(line.substr(0, stampShape.size()), stampShape)) << line;
        EXPECT_EQ(expected.erase(stampShape + line.substr(stampShape.size())), 1u) << line;
    }}

}  // namespace
