// The table of all function ids: for every id its name, how it reaches its handler
// (answered by the router itself, dispatched, or dispatched and admitted as a listed
// item), the handler, the trace lines around it, and the shape of its request: the
// slots it reads and the caller memory named in its slots. The router validates a
// request against its shape and captures the caller memory before it takes the
// mailbox lock, so that handlers never touch caller memory.
#pragma once

#include <array>
#include <cstddef>
#include <iterator>
#include <utility>
#include <cstdint>

#include "kernel/status.h"
#include "trovan/protocol.h"

namespace kx {
class Request;
}

namespace vexa {

class VexaKORDDevice;

enum class IdPath : uint8_t {
    kDirect,      // answered by the router itself, under the mailbox lock
    kDispatched,  // handed to the dispatcher
    kListed,      // dispatched; also admitted by the listed gate (the ids of DF_LISTED_IDS)
};

// Trace lines written around the handler.
enum class IdTrace : uint8_t {
    kDirect,        // " NAME ++. (Direct processing)\n"
    kDirectDotted,  // " NAME ++. (Direct processing.)\n"
    kDirectRts,     // "NAME ++. (Direct processing.)\n"
    kDispatched,    // " NAME ++. \n"
    kNoBlank,       // "NAME ++. \n"
    kFdpramRead,    // "DF_FDPRAM_READ++\n"
    kNone,
};

// Where the handler of an id lives (handlers/<family>.cpp).
enum class IdFamily : uint8_t {
    kRawAccess, kCommStates, kDiagnostics, kGeneral, kConfiguration, kMotion,
    kInterpolation, kHomingOverride, kListed, kStatus, kNodeInfo, kDigitalIo, kAnalogIo,
    kPmServoConfigHoming, kPmMotion, kPmInterpolation, kPmStatus, kRealTimeStatus,
    kBoardService, kExtensions,
};

// The replay layout of a queueable id (its row of DF_LISTED_IDS, trovan/protocol.h):
// the request record that the listed-motion thread builds from an item's block is
// {id, `words` block words from word 65 on, (address) the address of the block word
// after them, (seq) the item's sequence id}.
struct ListedLayout {
    bool queueable = false;
    uint8_t words = 0;
    bool address = false;
    bool seq = false;
    const char* replayName = "";  // written around the record's construction

    constexpr size_t AddressSlot() const { return 1 + size_t(words); }
    constexpr size_t SeqSlot() const { return AddressSlot() + (address ? 1 : 0); }
    constexpr size_t Slots() const { return SeqSlot() + (seq ? 1 : 0); }
};

constexpr ListedLayout ListedLayoutOf(uint32_t id) {
    switch (id) {
#define TROVAN_LISTED_LAYOUT(id, words, address, seq, name) \
    case id:                                                \
        return ListedLayout{true, words, (address) != 0, (seq) != 0, name};
        DF_LISTED_IDS(TROVAN_LISTED_LAYOUT)
#undef TROVAN_LISTED_LAYOUT
        default:
            return ListedLayout{};
    }
}

// Slots of the largest record a replay builds.
constexpr size_t MaxListedRecordSlots() {
    size_t slots = 0;
#define TROVAN_LISTED_SLOTS(id, words, address, seq, name) \
    if (ListedLayoutOf(id).Slots() > slots) slots = ListedLayoutOf(id).Slots();
    DF_LISTED_IDS(TROVAN_LISTED_SLOTS)
#undef TROVAN_LISTED_SLOTS
    return slots;
}
constexpr size_t kListedRecordSlots = MaxListedRecordSlots();

// What became of a posted DSP command.
struct PostResult {
    kx::NTSTATUS status = kx::STATUS_SUCCESS;  // what the handler returns
    int32_t dspWord = 0;  // the DSP's status word (DSP_IMD_REPLY_TIMEOUT when it never took it)
    bool taken = false;   // the DSP acknowledged the command
    bool pending = false; // the request waits for a delayed reply (or, listed, the reply is delayed)
    // The DSP took the command and did not refuse it: status 0 or DSP_IMD_REPLY_OK
    // (a delayed reply counts as accepted once the DSP took the command).
    bool Accepted() const {
        return taken && (pending || dspWord == 0 || dspWord == DSP_IMD_REPLY_OK);
    }
};

// One call of a handler. `pParam` is the request record in driver memory: every
// caller address that the id's shape names has been replaced by the address of the
// router's captured copy (null stays null). `out` is the reply buffer, `outLength`
// the caller's output length served (at most DF_REPLY_MAX_BYTES).
struct DfCall {
    kx::Request* request = nullptr;  // null for a listed replay
    DF_SLOT* pParam = nullptr;
    size_t slots = 0;                // slots present in pParam
    uint8_t* out = nullptr;
    uint32_t outLength = 0;
    bool listed = false;
    const ListedLayout* layout = nullptr;  // a listed replay: the layout of its record
    PostResult lastPost;  // what became of the handler's last DSP command

    // The low 32 bits of slot k, as the handlers read integer arguments.
    uint32_t U32(size_t k) const { return static_cast<uint32_t>(pParam[k]); }
    int32_t I32(size_t k) const { return static_cast<int32_t>(static_cast<uint32_t>(pParam[k])); }
    template <typename T>
    T* Ptr(size_t k) const { return reinterpret_cast<T*>(pParam[k]); }
    // In a listed replay, the item's sequence id and the address of the rest of its
    // block (0 and null in any other call).
    uint32_t ListedSeqId() const { return layout != nullptr && layout->seq ? U32(layout->SeqSlot()) : 0; }
    template <typename T>
    T* ListedRest() const { return layout != nullptr && layout->address ? Ptr<T>(layout->AddressSlot()) : nullptr; }

    // Writes a validation code into word 0 of the reply and returns
    // STATUS_INVALID_PARAMETER, which the router turns into a 4-byte refusal.
    kx::NTSTATUS Refuse(int32_t error) {
        if (out != nullptr) __builtin_memcpy(out, &error, sizeof error);
        return kx::STATUS_INVALID_PARAMETER;
    }
};

// A handler: a free function of its family (handlers/<family>.h) taking the device.
using DfHandler = kx::NTSTATUS (*)(VexaKORDDevice& device, DfCall& call);

// Caller memory named in a slot.
enum class MemAccess : uint8_t { kRead, kWrite };

struct MemSlot {
    uint8_t slot = 0;         // the slot holding the address (0: unused entry)
    MemAccess access = MemAccess::kWrite;
    uint8_t sizeSlot = 0;     // 0: `bytes` is the size; else the size is slot[sizeSlot] x `bytes`
    uint32_t bytes = 4;       // size, or element size
    uint32_t clamp = 0;       // with a size slot: its value is clamped to [0, clamp] (0: not clamped)
    uint32_t maxBytes = 0;    // with a size slot: larger sizes are refused as out of range
};

struct RequestShape {
    static constexpr size_t kMaxMemSlots = 7;
    uint8_t slots = 0;            // argument slots after the request word
    uint8_t countSlot = 0;        // counted inline array: the slot holding the count (0: none)
    uint8_t elementSlots = 0;     // slots per array element
    uint8_t maxCount = 0;         // largest count accepted
    // A pure query: the handler changes nothing but the caller's variables, so they
    // need not be proven writable before it runs; a fault when they are written back
    // fails the request all the same.
    bool query = false;
    MemSlot mem[kMaxMemSlots] = {};
};

struct IdEntry {
    uint32_t id;
    const char* name;
    IdPath path;
    const char* traceName;  // the name in the dispatcher's trace (immediate form of a pair)
    IdTrace trace;
    IdFamily family;
    DfHandler handler = nullptr;  // null: no handler yet; the id is refused
    RequestShape shape = {};
    // Range checks that depend on the board (its window lengths), run before the
    // caller memory is captured; a refusal ends the request there.
    DfHandler precheck = nullptr;
    // A queueable id (path kListed): how its items are replayed.
    ListedLayout listed = {};
};

// What a handler family binds to an id of the table: its handler, its request shape
// and its pre-capture check. A family lists its bindings in its own header
// (handlers/<family>.h); handlers/families.h joins the lists, and the table takes
// them in when it is first used. A binding for an id that is not in the table, or
// that already has a handler, is a bug of the driver (reported at first use).
struct IdBinding {
    uint32_t id;
    DfHandler handler;
    RequestShape shape;
    DfHandler precheck = nullptr;
    // A queueable id (path kListed): how its items are replayed.
    ListedLayout listed = {};
};

struct IdBindings {
    const IdBinding* first;
    size_t count;
    template <size_t N>
    constexpr IdBindings(const IdBinding (&rows)[N]) : first(rows), count(N) {}
    template <size_t N>
    constexpr IdBindings(const std::array<IdBinding, N>& rows) : first(rows.data()), count(N) {}
    constexpr IdBindings(const IdBinding* rows, size_t n) : first(rows), count(n) {}
};

// The binding rows of a family's table whose every row makes one id's handler: row
// I binds `Table[I].id` to a handler that calls Run(device, call, Table[I]), with
// the request shape ShapeOf(Table[I]). A family whose handlers are all alike is a
// table, a run function and a shape function; a new id of that shape is one row.
template <const auto& Table, size_t I, auto Run>
kx::NTSTATUS RunTableRow(VexaKORDDevice& device, DfCall& call) {
    return Run(device, call, Table[I]);
}

template <const auto& Table, auto Run, auto ShapeOf>
constexpr auto TableBindings() {
    return []<size_t... I>(std::index_sequence<I...>) {
        return std::array<IdBinding, sizeof...(I)>{
            IdBinding{Table[I].id, &RunTableRow<Table, I, Run>, ShapeOf(Table[I])}...};
    }(std::make_index_sequence<std::size(Table)>());
}

// A family's own rows followed by rows that a table of its made (TableBindings).
template <size_t N, size_t M>
constexpr std::array<IdBinding, N + M> JoinBindings(const IdBinding (&own)[N], const std::array<IdBinding, M>& made) {
    std::array<IdBinding, N + M> rows{};
    for (size_t i = 0; i < N; ++i) rows[i] = own[i];
    for (size_t i = 0; i < M; ++i) rows[N + i] = made[i];
    return rows;
}

// The entry of an id, or null for a value that is not an id.
const IdEntry* FindId(uint32_t id);
// All 301 entries in id order.
const IdEntry* IdTableBegin();
const IdEntry* IdTableEnd();

// The shape of a listed item: slot 1 the address of the caller's block.
constexpr uint32_t kListedBlockSize = 396;
const RequestShape& ListedItemShape();

}  // namespace vexa
