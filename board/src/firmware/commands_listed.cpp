// Listed-motion commands: start, end, suspend and resume a list, and set the
// sequence id it reports. A list number outside 0 to 15 changes nothing.
#include "commands.h"

namespace board {

namespace {

bool ListParam(CommandContext& context, unsigned& list) {
    list = context.Param(0);
    return list < kListCount;
}

// Command 160 {list, value, axis mask}: the list takes the moves of these axes from
// now on; the value is not used by this firmware.
void StartList(CommandContext& context, CommandOutcome&) {
    unsigned list;
    if (ListParam(context, list)) context.network.Lists().Start(list, context.Param(2));
}

// Command 162 {list}.
void EndList(CommandContext& context, CommandOutcome&) {
    unsigned list;
    if (ListParam(context, list)) context.network.Lists().End(list);
}

// Commands 164 and 166 {list, value}: a suspended list finishes the item it runs and
// starts no other; the value is not used by this firmware.
void SuspendList(CommandContext& context, CommandOutcome&) {
    unsigned list;
    if (ListParam(context, list)) context.network.Lists().Suspend(list);
}

void ResumeList(CommandContext& context, CommandOutcome&) {
    unsigned list;
    if (!ListParam(context, list)) return;
    context.network.Lists().Resume(list);
    context.network.Lists().Advance(context.network);
}

// Command 168 {list, sequence id}.
void SetSequenceId(CommandContext& context, CommandOutcome&) {
    unsigned list;
    if (ListParam(context, list)) context.network.Lists().SetSequenceId(list, static_cast<uint16_t>(context.Param(1)));
}

constexpr CommandEntry kEntries[] = {
    {160, StartList}, {162, EndList}, {164, SuspendList}, {166, ResumeList}, {168, SetSequenceId},
};

}  // namespace

std::span<const CommandEntry> ListedCommands() { return kEntries; }

}  // namespace board
