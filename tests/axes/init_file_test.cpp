// The parameter-file loader against trovan-host with the real driver: every acting
// key as its getter reads it back, comments, malformed and over-long lines, the
// value-type rule, the current axis that carries over, a file that cannot be
// opened, numbers read and logged in the C locale whatever the application's, and a
// file still being written, read through a timer signal.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "axes_fixture.h"
#include "platform/text_file.h"
#include "proc_entries.h"
#include "timer_signal.h"

namespace {

class InitFileTest : public AxesTest {
protected:
    std::string Write(const std::string& name, const std::string& text) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path) << text;
        return path;
    }
};

TEST_F(InitFileTest, EveryActingKeyReachesItsSetting) {
    Start();
    const std::string file = Write("axis2.par",
                                   "# axis 2 of the test rig\n"
                                   "0:AXIS=2\n"
                                   "27:UnitDist=0.5\n"
                                   "40:UnitSpeed=2.0\n"
                                   "9:HomeMode=4\n"
                                   "11:HomeDir=1\n"
                                   "16:HomeSpeed0=100.0\n17:HomeSpeed1=50.0\n18:HomeSpeed2=10.0\n"
                                   "20:HomeAcc0=1000.0\n21:HomeAcc1=500.0\n22:HomeAcc2=100.0\n"
                                   "201:HomeDec0=1500.0\n211:HomeDec1=700.0\n221:HomeDec2=150.0\n"
                                   "23:HomeOffset=4.0\n"
                                   "24:SoftLimitN=-100.0\n25:SoftLimitP=200.0\n39:SoftLimitOn=1\n"
                                   "29:Speed=1000.0\n30:Acc=5000.0\n31:Dec=6000.0\n"
                                   "36:ABSMode=1\n"
                                   "41:Mio7=11\n42:Mio8=12\n43:Mio9=13\n"
                                   "44:RingOn=1\n45:RingMin=-10\n46:RingMax=50\n");
    TakeLines();
    ASSERT_EQ(GnInitFromFile(kBoard, file.c_str()), 0);
    EXPECT_TRUE(Logged("GnInitFromFile (2, " + file + ") 0 0 - -"));

    double d = 0.0;
    EXPECT_EQ(CfgGetUnitDist(kBoard, 2, &d), 0);
    EXPECT_EQ(d, 0.5);
    EXPECT_EQ(CfgGetUnitSpeed(kBoard, 2, &d), 0);
    EXPECT_EQ(d, 2.0);
    int item = -1;
    EXPECT_EQ(HomeGetConfig(kBoard, 2, 0, &item), 0);
    EXPECT_EQ(item, 1);
    EXPECT_EQ(HomeGetConfig(kBoard, 2, 1, &item), 0);
    EXPECT_EQ(item, 1);
    const double homing[3][3] = {{100, 1000, 1500}, {50, 500, 700}, {10, 100, 150}};
    for (int step = 0; step < 3; ++step) {
        int mode = -1;
        double speed = 0, acc = 0, dec = 0;
        EXPECT_EQ(HomeGetSpeedPattern(kBoard, 2, step, &mode, &speed, &acc, &dec), 0);
        EXPECT_EQ(speed, homing[step][0]) << step;
        EXPECT_EQ(acc, homing[step][1]) << step;
        EXPECT_EQ(dec, homing[step][2]) << step;
    }
    EXPECT_EQ(HomeGetOffset(kBoard, 2, &d), 0);
    EXPECT_EQ(d, 4.0);
    int enable = -1;
    double negative = 0, positive = 0;
    EXPECT_EQ(CfgGetSoftLimit(kBoard, 2, &enable, &negative, &positive), 0);
    EXPECT_EQ(enable, 1);
    EXPECT_EQ(negative, -100.0);
    EXPECT_EQ(positive, 200.0);
    int mode = -1;
    double work = 0, acc = 0, dec = 0, ini = 0, end = 0;
    EXPECT_EQ(CfgGetSpeedPattern(kBoard, 2, &mode, &work, &acc, &dec, &ini, &end), 0);
    EXPECT_EQ(work, 1000.0);
    EXPECT_EQ(acc, 5000.0);
    EXPECT_EQ(dec, 6000.0);
    int abs = -1;
    EXPECT_EQ(GnGetABSMode(kBoard, 2, &abs), 0);
    EXPECT_EQ(abs, 1);
    for (int property = 7; property <= 9; ++property) {
        int value = -1;
        EXPECT_EQ(CfgGetMioProperty(kBoard, 2, property, &value), 0);
        EXPECT_EQ(value, property + 4);
    }
    int minimum = 0, maximum = 0;
    EXPECT_EQ(CfgGetRingCntr(kBoard, 2, &enable, &minimum, &maximum), 0);
    EXPECT_EQ(enable, 1);
    EXPECT_EQ(minimum, -10);
    EXPECT_EQ(maximum, 50);
    // Nothing touched another axis.
    EXPECT_EQ(CfgGetUnitDist(kBoard, 0, &d), 0);
    EXPECT_EQ(d, 1.0);
}

TEST_F(InitFileTest, MalformedAndOverLongLinesArePassedOver) {
    Start();
    const std::string padding(120, ' ');
    std::string text = "0:AXIS=1\n"
                                   "\n"
                                   "27:UnitDist\n"             // no "="
                                   "27:UnitDist=\n"            // no value
                                   "27\n"                      // a key alone
                                   ":::27:UnitDist=0.5\n"      // leading colons skipped
                                   "500:Beyond=1\n"            // outside the key table
                                   "-3:Negative=2\n"
                                   "1:NoAction=3\n"
                                   "#" + padding + "27:UnitDist=0.25\n"  // a long comment's tail
                                   "40:UnitSpeed=4.0" + padding + "40:UnitSpeed=8.0\n"  // counts by its start
                                   "29:Speed=300.0\n"
                                   "#a comment" + std::string(1, '\0') + "40:UnitSpeed=16.0\n"  // a NUL ends no line
                                   + std::string(99 - 12, ' ') + "36:ABSMode=1\n";  // the 99th character counts
    // A line that ends at the reader's 4,096-byte buffer, and one that begins the next.
    const std::string atTheEnd = "31:Dec=900.0\n", next = "30:Acc=800.0\n";
    const size_t filler = 4096 - text.size() - atTheEnd.size();
    ASSERT_GE(filler, 2u);
    text += "#" + std::string(filler - 2, '-') + "\n" + atTheEnd + next;
    text += "oops:Axis=3\n"      // no number: key 0, the axis becomes 3
            "27:UnitDist=0.125\n";
    const std::string file = Write("odd.par", text);
    ASSERT_EQ(GnInitFromFile(kBoard, file.c_str()), 0);
    double d = 0.0;
    EXPECT_EQ(CfgGetUnitDist(kBoard, 1, &d), 0);
    EXPECT_EQ(d, 0.5);
    EXPECT_EQ(CfgGetUnitSpeed(kBoard, 1, &d), 0);
    EXPECT_EQ(d, 4.0);
    EXPECT_EQ(CfgGetUnitDist(kBoard, 3, &d), 0);
    EXPECT_EQ(d, 0.125);
    int mode = 0;
    double work = 0, acc = 0, dec = 0, ini = 0, end = 0;
    EXPECT_EQ(CfgGetSpeedPattern(kBoard, 1, &mode, &work, &acc, &dec, &ini, &end), 0);
    EXPECT_EQ(work, 300.0);
    EXPECT_EQ(dec, 900.0);
    EXPECT_EQ(acc, 800.0);
    int abs = -1;
    EXPECT_EQ(GnGetABSMode(kBoard, 1, &abs), 0);
    EXPECT_EQ(abs, 1);
}

// A real key written without a point takes the last real value of the call (none
// in a fresh call: the unit of 0 is refused), and a file without key 0 acts on the
// axis the previous call left current.
TEST_F(InitFileTest, ValueTypesAndTheCurrentAxisCarryOver) {
    Start();
    ASSERT_EQ(GnInitFromFile(kBoard, Write("a.par", "0:AXIS=3\n27:UnitDist=2\n").c_str()), 0);
    double d = 0.0;
    EXPECT_EQ(CfgGetUnitDist(kBoard, 3, &d), 0);
    EXPECT_EQ(d, 1.0);
    ASSERT_EQ(GnInitFromFile(kBoard, Write("b.par", "27:UnitDist=0.25\n40:UnitSpeed=8\n").c_str()), 0);
    EXPECT_EQ(CfgGetUnitDist(kBoard, 3, &d), 0);
    EXPECT_EQ(d, 0.25);
    EXPECT_EQ(CfgGetUnitSpeed(kBoard, 3, &d), 0);
    EXPECT_EQ(d, 0.25);
    // Key 9 with 1 sets homing item 0 to 3; with 2 it changes nothing.
    ASSERT_EQ(GnInitFromFile(kBoard, Write("c.par", "9:HomeMode=1\n").c_str()), 0);
    int item = -1;
    EXPECT_EQ(HomeGetConfig(kBoard, 3, 0, &item), 0);
    EXPECT_EQ(item, 3);
    ASSERT_EQ(GnInitFromFile(kBoard, Write("d.par", "9:HomeMode=2\n").c_str()), 0);
    EXPECT_EQ(HomeGetConfig(kBoard, 3, 0, &item), 0);
    EXPECT_EQ(item, 3);
    ASSERT_EQ(GnInitFromFile(kBoard, Write("e.par", "").c_str()), 0);
}

// A line whose key is ignored (outside 0 to 221, or without an action) still gives
// its value: the next key of that type without a value of its own applies it.
TEST_F(InitFileTest, AnIgnoredKeysValueIsTheLastOfItsType) {
    Start();
    const struct {
        const char* text;
        int axis;
        double unit;
    } cases[] = {
        {"0:AXIS=3\n27:UnitDist=0.5\n300:X=4.0\n27:UnitDist=2\n", 3, 4.0},
        {"0:AXIS=3\n27:UnitDist=0.5\n-3:X=0.75\n27:UnitDist=2\n", 3, 0.75},
        {"0:AXIS=3\n27:UnitDist=0.5\n1:NoAction=0.375\n27:UnitDist=2\n", 3, 0.375},
        // An integer: key 0 with a real value makes the ignored key's integer the axis.
        {"0:AXIS=1\n222:X=4\n0:AXIS=0.0\n27:UnitDist=0.625\n", 4, 0.625},
    };
    for (const auto& c : cases) {
        std::string shown = c.text;
        std::replace(shown.begin(), shown.end(), '\n', ' ');
        SCOPED_TRACE(shown);
        ASSERT_EQ(CfgSetUnitDist(kBoard, c.axis, 1.0), 0);
        ASSERT_EQ(GnInitFromFile(kBoard, Write("ignored.par", c.text).c_str()), 0);
        double d = 0.0;
        EXPECT_EQ(CfgGetUnitDist(kBoard, c.axis, &d), 0);
        EXPECT_EQ(d, c.unit);
    }
}

TEST_F(InitFileTest, FileThatCannotBeOpened) {
    Start();
    TakeLines();
    const std::string missing = dir_ + "/missing.par";
    EXPECT_EQ(GnInitFromFile(kBoard, missing.c_str()), API_ERR_INIT_FILE_OPEN);
    EXPECT_EQ(TakeLines(), (std::vector<std::string>{"GnInitFromFile (2, " + missing + ") - - + -",
                                                     "GnInitFromFile (2, " + missing + ") 0 0 - -"}));
    EXPECT_EQ(GnInitFromFile(kBoard, nullptr), -87);
    EXPECT_EQ(GnInitFromFile(9, missing.c_str()), -1168);
}

// A file that cannot be read to its end (a read error, or longer than any parameter
// file) applies none of its lines and gives -16, as one that cannot be opened.
TEST_F(InitFileTest, AFileThatCannotBeReadToItsEndAppliesNothing) {
    Start();
    const std::string valued = "0:AXIS=1\n27:UnitDist=0.5\n";
    const size_t limit = 1 << 20;
    const struct {
        const char* name;
        std::string text;  // empty: the folder itself is read
        size_t size;       // the file's size, its text followed by NUL bytes
        int expected;
    } cases[] = {
        {"a folder", "", 0, API_ERR_INIT_FILE_OPEN},
        {"a byte past the bound", valued, limit + 1, API_ERR_INIT_FILE_OPEN},
        {"no line end past the bound", "0:AXIS=1\n27:UnitDist=0.5", limit + 1, API_ERR_INIT_FILE_OPEN},
        {"the bound exactly", valued, limit, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(CfgSetUnitDist(kBoard, 1, 1.0), 0);
        std::string path = dir_;
        if (!c.text.empty()) {
            path = Write("big.par", c.text);
            ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.size)), 0);
        }
        TakeLines();
        EXPECT_EQ(GnInitFromFile(kBoard, path.c_str()), c.expected);
        const std::vector<std::string> lines = TakeLines();
        if (c.expected != 0) {
            EXPECT_EQ(lines, (std::vector<std::string>{"GnInitFromFile (2, " + path + ") - - + -",
                                                       "GnInitFromFile (2, " + path + ") 0 0 - -"}));
        }
        double d = 0.0;
        EXPECT_EQ(CfgGetUnitDist(kBoard, 1, &d), 0);
        EXPECT_EQ(d, c.expected == 0 ? 0.5 : 1.0);
    }
}

// A FIFO whose writer never stops (as a device that never ends, or a file that keeps
// growing) is read up to the bound: the call returns -16, and the writer finds its
// reader gone.
TEST_F(InitFileTest, AFileThatNeverEndsIsReadUpToTheBound) {
    Start();
    const std::string fifo = dir_ + "/endless.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto previous = ::signal(SIGPIPE, SIG_IGN);
    std::atomic<bool> done{false};
    std::atomic<int> result{1};
    std::thread loader([&] {
        result = GnInitFromFile(kBoard, fifo.c_str());
        done = true;
    });
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    const std::string line = "0:AXIS=1\n27:UnitDist=0.5\n";
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool readerGone = false;
    while (writer >= 0 && !readerGone && std::chrono::steady_clock::now() < giveUp)
        readerGone = ::write(writer, line.data(), line.size()) < 0 && errno == EPIPE;
    if (writer >= 0) ::close(writer);
    loader.join();
    ::signal(SIGPIPE, previous);
    ASSERT_GE(writer, 0);
    EXPECT_TRUE(readerGone) << "the loader read on for 30 s";
    EXPECT_EQ(result.load(), API_ERR_INIT_FILE_OPEN);
    double d = 0.0;
    EXPECT_EQ(CfgGetUnitDist(kBoard, 1, &d), 0);
    EXPECT_EQ(d, 1.0);
}

std::vector<std::string> g_opened;  // what the readers opened
void NoteOpened(const char* path, int fd) {
    g_opened.push_back(std::string(path) + (fd >= 3 && (::fcntl(fd, F_GETFD) & FD_CLOEXEC) ? "" : " (standard)"));
}

// The files read for a moment (the parameter file, and the command line that names
// Config.ini at a load) are read through the platform's reader: above the standard numbers,
// close-on-exec, checked before each read and closed by the check.
TEST_F(InitFileTest, TheFilesReadForAMomentAreReadThroughThePlatformsReader) {
    Start();
    const std::string file = Write("a.par", "0:AXIS=1\n");
    g_opened.clear();
    plat::SetTextFileOpenedForTest(NoteOpened);
    const int loaded = GnInitFromFile(kBoard, file.c_str());
    const int reloaded = GnLoadDevice(nullptr, nullptr, nullptr);
    plat::SetTextFileOpenedForTest(nullptr);
    EXPECT_EQ(loaded, 0);
    EXPECT_EQ(reloaded, 0);
    // (No Config.ini lies beside the test program: it is not opened.)
    EXPECT_EQ(g_opened, (std::vector<std::string>{file, "/proc/self/cmdline"}));
}

TEST_F(InitFileTest, NumbersAreReadAndLoggedInTheCLocaleWhateverTheApplicationsLocale) {
    Start();
    const DecimalCommaLocale locale;
    ASSERT_TRUE(locale.ok()) << "no decimal-comma locale in " TROVAN_TEST_LOCALE_DIR;
    const std::string file = Write("units.par", "0:AXIS=1\n27:UnitDist=0.5\n40:UnitSpeed=2.25\n");
    ASSERT_EQ(GnInitFromFile(kBoard, file.c_str()), 0);
    double d = 0.0;
    EXPECT_EQ(CfgGetUnitDist(kBoard, 1, &d), 0);
    EXPECT_EQ(d, 0.5);
    EXPECT_EQ(CfgGetUnitSpeed(kBoard, 1, &d), 0);
    EXPECT_EQ(d, 2.25);

    TakeLines();
    ASSERT_EQ(CfgSetUnitDist(kBoard, 1, 0.125), 0);
    EXPECT_EQ(TakeLines(), (std::vector<std::string>{"CfgSetUnitDist (2,1,0.125) - - + -",
                                                     "CfgSetUnitDist (2,1,0.125) 0 0 - -"}));
}

// The file is a FIFO that another thread writes a line at a time, and the loading
// thread takes a timer signal whose handler restarts nothing: the open waits for the
// writer and each read for the next line through the signals, and every line applies.
TEST_F(InitFileTest, AFileStillBeingWrittenIsReadToItsEndThroughATimerSignal) {
    Start();
    const std::string fifo = dir_ + "/units.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const testdrv::AlarmWithoutRestart alarms;
    ASSERT_TRUE(alarms.ok());
    // A loader that stopped reading fails the next write, not the test's process.
    struct IgnoredPipeSignal {
        IgnoredPipeSignal() { previous = ::signal(SIGPIPE, SIG_IGN); }
        ~IgnoredPipeSignal() { ::signal(SIGPIPE, previous); }
        sighandler_t previous;
    } ignored;
    std::atomic<pid_t> tid{0};
    std::atomic<bool> done{false};
    std::atomic<int> result{1};
    std::thread loader([&] {
        const testdrv::TimerSignal signal;
        tid = ::gettid();
        result = GnInitFromFile(kBoard, fifo.c_str());
        done = true;
    });
    testdrv::WaitThroughSignals(tid, done);  // in the open, for a writer
    int writer = -1;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done && writer < 0 && std::chrono::steady_clock::now() < giveUp) {
        writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // ENXIO until the loader reads
        if (writer < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    bool written = writer >= 0;
    for (const char* line : {"0:AXIS=1\n", "27:UnitDist=0.5\n", "40:UnitSpeed=2.25\n"}) {
        if (!written) break;
        testdrv::WaitThroughSignals(tid, done);  // in a read, for the next line
        written = ::write(writer, line, std::strlen(line)) == static_cast<ssize_t>(std::strlen(line));
    }
    if (writer >= 0) ::close(writer);  // the file ends
    loader.join();
    EXPECT_TRUE(written) << "the loader stopped reading";
    EXPECT_EQ(result.load(), 0);
    double d = 0.0;
    EXPECT_EQ(CfgGetUnitDist(kBoard, 1, &d), 0);
    EXPECT_EQ(d, 0.5);
    EXPECT_EQ(CfgGetUnitSpeed(kBoard, 1, &d), 0);
    EXPECT_EQ(d, 2.25);
}

}  // namespace
