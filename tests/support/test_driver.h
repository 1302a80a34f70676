// A small driver for testing the host and the device channel. Its devices answer
// function ids of their own so that every way a request can end shows up: answered
// by the driver writing a caller variable, refused by validation, cancelled as busy,
// a DSP-like immediate reply with values, queue full, time-out, pending and
// completed later, when told or never until its handle closes, an id without a handler, and a
// caller address that fails its check (nothing executed then).
#pragma once

#include <cstdint>
#include <memory>

#include "kernel/bus.h"
#include "kernel/driver.h"

namespace testdrv {

// Function ids (request word bits 0 to 16); slot k is the k-th 8-byte slot.
enum : uint32_t {
    kAnswerWrite = 0x1F001,  // slot 1 address of a caller int32, slot 2 value: writes the value
    kRefuse = 0x1F002,       // slot 1 a DF_ERROR word: validation refusal with that word
    kBusy = 0x1F003,         // cancelled, as for a busy axis
    kImmediate = 0x1F004,    // word 0 DSP_IMD_REPLY_OK, word i = slot 1 + i; the whole output back
    kQueueFull = 0x1F005,    // slot 1 n (-1: for ever), slot 2 a key: DSP_QUE_FULL for the
                             // first n calls with that key, then 0
    kTimeout = 0x1F006,      // word 0 DSP_IMD_REPLY_TIMEOUT
    kPendLater = 0x1F007,    // pending; completed slot 1 ms later with word 0 = slot 2
    kPendForever = 0x1F008,  // pending until its handle's clean-up cancels it
    kExecuted = 0x1F009,     // slot 1 address of a caller uint32: requests executed so far
                             // (this one not counted)
    kMapBlock = 0x1F00A,     // slot 1 address of a caller uint64: maps a 4096-byte block whose
                             // first word is slot 2 into the caller and writes its address
    kFailCreates = 0x1F00B,  // slot 1 non-zero: later opens fail with STATUS_INSUFFICIENT_RESOURCES
    kCallsWithKey = 0x1F00C, // slot 1 key, slot 2 address of a caller uint32: kQueueFull calls seen
    kUntilStopAsked = 0x1F00D, // held in the driver until a stop or removal of its device is asked
                               // for (at most 30 s), then completed as a removed device's
    kWriteLateOnStop = 0x1F010, // slot 1 address of a caller uint32, slot 2 value, slot 3 a mark:
                                // held as kUntilStopAsked, then until the caller's uint32 holds
                                // the mark (the caller gave up on the call) or 1 s passed; then
                                // writes the value there and completes: a handler that writes
                                // its caller's variable as late as a stop lets it
    kPendUntilReleased = 0x1F00E, // pending until a kReleasePending reaches the device; completed
                                  // then with word 0 = slot 1
    kReleasePending = 0x1F00F,    // completes the device's kPendUntilReleased requests (not counted)
    kUnhandled = 0x1F0FF,    // no handler
};

// The driver: one device per bus device, named "VQADevice<unit>", registering the
// Trovan interface class.
std::unique_ptr<kx::DriverBase> CreateTestDriver();

// The kUntilStopAsked requests, of every device, that a stop or removal asked for let go.
uint32_t ReleasedByStopQueries();

// A bus device with no resources and no registers, for a test driver's device.
std::shared_ptr<kx::BusDevice> MakeStubBus();

}  // namespace testdrv
