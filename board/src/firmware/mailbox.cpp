// The command mailbox: taking a command, the immediate reply, the delayed reply.
#include <algorithm>

#include "board/registers.h"
#include "commands.h"
#include "firmware.h"

namespace board {

namespace {

constexpr uint32_t kCommandRegions = kRegionPcToDsp | kRegionNcsysStatus;
constexpr uint32_t kDelayedRegions = kRegionDspToPc | kRegionNcsysStatus;
constexpr size_t kMaxPendingDelayed = 16;
constexpr size_t kLogDepth = 64;
constexpr uint32_t kReplyWords = kDpMailboxBytes / 4;
constexpr uint32_t kFlagMask = 0xFF000000u;

// Status and values, the rest of the area cleared.
void WriteReplyArea(WordMemory& dpram, uint32_t offset, const std::vector<uint32_t>& words) {
    for (uint32_t i = 0; i < kReplyWords; ++i) dpram.Write32(offset + 4 * i, i < words.size() ? words[i] : 0);
}

std::vector<uint32_t> ReplyWords(uint32_t status, const std::vector<uint32_t>& values) {
    std::vector<uint32_t> words{status};
    words.insert(words.end(), values.begin(), values.begin() + std::min<size_t>(values.size(), kReplyWords - 1));
    return words;
}

}  // namespace

bool Firmware::ServeMailbox() {
    if (!hw_.locks.TryTake(kCommandRegions)) return false;
    WordMemory& dpram = hw_.dpram;
    const uint32_t header = dpram.Read32(kDpCommandHeader);
    if ((header >> 24) != 1) {  // nothing posted
        hw_.locks.Give(kCommandRegions);
        return true;
    }

    TakenCommand taken;
    taken.code = static_cast<uint16_t>(header);
    taken.length = static_cast<uint8_t>(header >> 16);
    const uint32_t bytes = std::min<uint32_t>(taken.length, kDpMailboxBytes);
    for (uint32_t at = 0; at < bytes; at += 4) {
        uint32_t word = dpram.Read32(kDpCommandParams + at);
        if (bytes - at < 4) word &= (1u << (8 * (bytes - at))) - 1;
        taken.params.push_back(word);
    }

    const bool delayed = HasDelayedReply(taken.code);
    bool full = delayed && delayed_.size() >= kMaxPendingDelayed;
    {
        std::lock_guard lock(mutex_);
        if (knobs_.queueFull > 0) {
            --knobs_.queueFull;
            full = true;
        }
    }
    CommandOutcome outcome;
    if (full) {
        outcome.status = static_cast<uint32_t>(DSP_QUE_FULL);
    } else if (const CommandHandler handler = FindCommand(taken.code)) {
        CommandContext context{taken.code, taken.params, network_, *this};
        handler(context, outcome);
    }
    taken.status = outcome.status;

    // The reply and the counter are in place before the flag clears.
    WriteReplyArea(dpram, kDpCommandParams, ReplyWords(outcome.status, outcome.values));
    taken.counter = static_cast<uint8_t>(dpram.Read8(kDpCommandCounter) + 1);
    dpram.Write8(kDpCommandCounter, taken.counter);
    if (delayed && outcome.status != static_cast<uint32_t>(DSP_QUE_FULL)) {
        // The cycle that runs next is number cycles_: a delay of 1 posts the reply there.
        delayed_.push_back({taken.code, taken.counter, cycles_ + std::max(outcome.delayCycles, 1u) - 1,
                            ReplyWords(outcome.delayedStatus, outcome.delayedValues)});
    }
    {
        // Recorded before the flag clears, so that a host seeing it clear finds it here.
        std::lock_guard lock(mutex_);
        log_.push_back(std::move(taken));
        if (log_.size() > kLogDepth) log_.pop_front();
        ++commandsTaken_;
    }
    // What the command changed is in the status window before the host sees the flag
    // clear (unless the host holds the window, then from the next cycle).
    PublishCyclicData();
    dpram.Merge32(kDpCommandHeader, 0, kFlagMask);
    hw_.locks.Give(kCommandRegions);
    changed_.notify_all();
    return true;
}

void Firmware::PostDelayedReply() {
    if (delayed_.empty() || cycles_ < delayed_.front().dueCycle) return;
    {
        std::lock_guard lock(mutex_);
        if (knobs_.withholdDelayedReply) return;
    }
    WordMemory& dpram = hw_.dpram;
    if (dpram.Read8(kDpDelayedPresent) != 0) return;  // the driver has not taken the last one
    if (!hw_.locks.TryTake(kDelayedRegions)) return;
    const DelayedReply& reply = delayed_.front();
    WriteReplyArea(dpram, kDpDelayedReply, reply.words);
    dpram.Write8(kDpReplySequence, static_cast<uint8_t>(dpram.Read8(kDpReplySequence) + 1));
    dpram.Write32(kDpDelayedHeader, uint32_t{reply.code} | (uint32_t{reply.counter} << 16) | (1u << 24));
    hw_.locks.Give(kDelayedRegions);
    delayed_.pop_front();
}

}  // namespace board
