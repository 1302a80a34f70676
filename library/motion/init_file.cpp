// The parameter-file loader: GnInitFromFile applies the numbered parameters of a
// text file to the axes of a board through the library's own exports.
//
// A line reads "KEY:NAME=VALUE". The key is the text up to the first colon
// (leading colons skipped) read as a decimal integer, 0 when it is no number; a key
// field beginning with "#" makes the line a comment. The value is the text after
// the first "=" up to the end of the line: a real number when it holds a ".", an
// integer otherwise. A real key takes the last real value read in the call and an
// integer key the last integer value, so a real written without a point applies
// the previous real (0 in a fresh call). Lines are read 99 characters at a time;
// a longer line counts by its first 99 and the rest of it is passed over, and a
// line without "=" or without a value is skipped. Keys outside 0 to 221 and keys
// without an action are ignored, and so are the results of the exports called.
//
// The file is read to its end before any line applies: one that cannot be read
// (a read error, or longer than kFileLimit, which no real parameter file comes
// near: a device that never ends, a file that keeps growing) applies nothing and
// the call returns -16, as for a file that cannot be opened.
//
// The current axis and the settings that the read-modify-write keys remember
// live for the process: a file that does not begin with key 0 configures the axis
// that the previous call left current. Calls may read their files side by side;
// the files apply one at a time.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/api_frame.h"
#include "core/fork_parts.h"
#include "core/func_index.h"
#include "platform/errors.h"
#include "platform/numeric.h"
#include "platform/text_file.h"
#include "trovan/trovan.h"

namespace {

constexpr int kReadBuffer = 100;  // 99 characters and the terminator
constexpr int kMaxKey = 221;
// The most bytes a parameter file is read for: 32 axes of every key in lines of
// 99 characters come to 0.7 MiB.
constexpr size_t kFileLimit = 1 << 20;

// What the loader keeps between lines and calls.
struct LoaderState {
    int axis = 0;
    int lastInt = 0;
    double lastReal = 0.0;
    struct {
        int mode = 0;
        double speed = 0, acc = 0, dec = 0;
    } home;
    struct {
        int enable = 0;
        double negative = 0, positive = 0;
    } soft;
    struct {
        int mode = 0;
        double work = 0, acc = 0, dec = 0, ini = 0, end = 0;
    } pattern;
    struct {
        int enable = 0, minimum = 0, maximum = 0;
    } ring;
};

LoaderState g_Loader;
// Held across the file's requests to the host.
std::mutex g_LoaderLock;

// strtol as an int: leading blanks allowed, reading stops at the first
// non-digit, no number reads 0, and values beyond int are held at its ends.
int ToInt(const char* text) {
    errno = 0;
    const long v = std::strtol(text, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

enum class Field { kSpeed, kAcc, kDec };

// The homing speed pattern of one step with one field replaced.
void SetHomingField(int board, LoaderState& s, int step, Field field) {
    HomeGetSpeedPattern(board, s.axis, step, &s.home.mode, &s.home.speed, &s.home.acc, &s.home.dec);
    double& target = field == Field::kSpeed ? s.home.speed : field == Field::kAcc ? s.home.acc : s.home.dec;
    target = s.lastReal;
    HomeSetSpeedPattern(board, s.axis, step, s.home.mode, s.home.speed, s.home.acc, s.home.dec);
}

// The speed pattern with one of work speed, acceleration, deceleration replaced.
void SetPatternField(int board, LoaderState& s, double& field) {
    CfgGetSpeedPattern(board, s.axis, &s.pattern.mode, &s.pattern.work, &s.pattern.acc, &s.pattern.dec,
                       &s.pattern.ini, &s.pattern.end);
    field = s.lastReal;
    CfgSetSpeedPattern(board, s.axis, s.pattern.mode, s.pattern.work, s.pattern.acc, s.pattern.dec, s.pattern.ini,
                       s.pattern.end);
}

// Runs the action of `key` for the current axis.
void Apply(int board, LoaderState& s, int key) {
    double dropReal = 0.0;
    int dropInt = 0;
    switch (key) {
        case 0: s.axis = s.lastInt; break;
        case 9:
            if (s.lastInt == 4) HomeSetConfig(board, s.axis, 0, 1);
            if (s.lastInt == 0 || s.lastInt == 1) HomeSetConfig(board, s.axis, 0, 3);
            break;
        case 11: HomeSetConfig(board, s.axis, 1, s.lastInt); break;
        case 16: case 17: case 18: SetHomingField(board, s, key - 16, Field::kSpeed); break;
        case 20: case 21: case 22: SetHomingField(board, s, key - 20, Field::kAcc); break;
        case 201: SetHomingField(board, s, 0, Field::kDec); break;
        case 211: SetHomingField(board, s, 1, Field::kDec); break;
        case 221: SetHomingField(board, s, 2, Field::kDec); break;
        case 23: HomeSetOffset(board, s.axis, s.lastReal); break;
        case 24: case 25: case 39:
            CfgGetSoftLimit(board, s.axis, &s.soft.enable, key == 24 ? &s.soft.negative : &dropReal,
                            key == 25 ? &s.soft.positive : &dropReal);
            if (key == 24) s.soft.negative = s.lastReal;
            if (key == 25) s.soft.positive = s.lastReal;
            if (key == 39) s.soft.enable = s.lastInt;
            CfgSetSoftLimit(board, s.axis, s.soft.enable, s.soft.negative, s.soft.positive);
            break;
        case 27: CfgSetUnitDist(board, s.axis, s.lastReal); break;
        case 40: CfgSetUnitSpeed(board, s.axis, s.lastReal); break;
        case 29: SetPatternField(board, s, s.pattern.work); break;
        case 30: SetPatternField(board, s, s.pattern.acc); break;
        case 31: SetPatternField(board, s, s.pattern.dec); break;
        case 36: GnSetABSMode(board, s.axis, s.lastInt); break;
        case 41: case 42: case 43: CfgSetMioProperty(board, s.axis, key - 34, s.lastInt); break;
        case 44: case 45: case 46:
            CfgGetRingCntr(board, s.axis, &s.ring.enable, key != 46 ? &s.ring.minimum : &dropInt,
                           key != 45 ? &s.ring.maximum : &dropInt);
            if (key == 44) s.ring.enable = s.lastInt;
            if (key == 45) s.ring.minimum = s.lastInt;
            if (key == 46) s.ring.maximum = s.lastInt;
            CfgSetRingCntr(board, s.axis, s.ring.enable, s.ring.minimum, s.ring.maximum);
            break;
        default: break;  // no action
    }
}

// A line with a value, as read: its key and its value, real or integer.
struct Line {
    int key = 0;
    bool real = false;
    int intValue = 0;
    double realValue = 0.0;
};

// One line as read (at most 99 characters): its key and value, or false for a
// comment or a line without a value.
bool ParseLine(char* line, Line& parsed) {
    char* save = nullptr;
    const char* field = strtok_r(line, ":", &save);
    if (field == nullptr || field[0] == '#') return false;
    parsed.key = ToInt(field);
    if (strtok_r(nullptr, "=", &save) == nullptr) return false;  // the name
    const char* value = strtok_r(nullptr, "\n", &save);
    if (value == nullptr) return false;
    parsed.real = std::strchr(value, '.') != nullptr;
    if (parsed.real) {
        parsed.realValue = plat::ParseDouble(value, nullptr);
    } else {
        parsed.intValue = ToInt(value);
    }
    return true;
}

// Reads the file to its end: its lines with a value, in order; false when it could
// not be read to its end.
bool ReadFile(plat::TextFileReader& file, std::vector<Line>& lines) {
    std::string text;
    // Longer than the buffer: the rest of the line is passed over.
    while (file.NextLine(text, kReadBuffer - 1)) {
        char line[kReadBuffer];
        std::memcpy(line, text.data(), text.size());
        line[text.size()] = '\0';
        Line parsed;
        if (ParseLine(line, parsed)) lines.push_back(parsed);
    }
    return file.Error() == 0;
}

// Applies the lines read: each value becomes the last of its type, and a key of
// the table acts on it.
void ApplyFile(int board, const std::vector<Line>& lines, LoaderState& s) {
    for (const Line& line : lines) {
        if (line.real) {
            s.lastReal = line.realValue;
        } else {
            s.lastInt = line.intValue;
        }
        if (line.key < 0 || line.key > kMaxKey) continue;
        Apply(board, s, line.key);
    }
}

}  // namespace

// A child forked while a parent thread read a file has the lock free, and no half-read state.
void LoaderAcrossFork(plat::ForkStage stage) {
    if (stage != plat::ForkStage::kChild) return;
    plat::RenewInChild(g_LoaderLock);
    g_Loader = LoaderState{};
}

int GnInitFromFile(int board, const char* fileName) {
    api::Frame f("GnInitFromFile", FI_GnInitFromFile);
    // The raised line shows the name as it was read in the guarded region (a line
    // holds no more of it than this); a name that cannot be read shows as its
    // address.
    char shown[512] = "(null)";
    if (fileName != nullptr) plat::FormatText(shown, sizeof shown, "%p", static_cast<const void*>(fileName));
    return f.Run(
        [&] {
            if (fileName != nullptr) {
                char name[sizeof shown];
                size_t n = 0;
                while (n + 1 < sizeof name && fileName[n] != '\0') {
                    name[n] = fileName[n];
                    ++n;
                }
                name[n] = '\0';
                std::memcpy(shown, name, n + 1);
            }
            f.Board(board);
            if (fileName == nullptr) plat::RaiseError(plat::kErrorInvalidParameter);
            f.Entry("(%d, %s)", board, fileName);
            std::vector<Line> lines;
            {
                plat::TextFileReader file(fileName, kFileLimit);
                if (!file.IsOpen() || !ReadFile(file, lines)) {
                    file.Close();
                    f.Exit("(%d, %s)", board, fileName);
                    return static_cast<int>(API_ERR_INIT_FILE_OPEN);
                }
            }
            {
                std::lock_guard<std::mutex> hold(g_LoaderLock);
                g_Loader.lastInt = 0;
                g_Loader.lastReal = 0.0;
                ApplyFile(board, lines, g_Loader);
            }
            f.Exit("(%d, %s)", board, fileName);
            return f.nLastError;
        },
        "(%d, %s)", board, shown);
}
