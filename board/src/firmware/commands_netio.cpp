// Network I/O commands.
#include "commands.h"
#include "firmware.h"

namespace board {

namespace {

// Command 198 {0}: the driver loads the node table; the delayed reply tells it that
// the table, the axis map and the cyclic data size in the DPRAM are current.
void GetNodeInfoToDriver(CommandContext& context, CommandOutcome& outcome) {
    context.firmware.RefreshNodeTable();
    outcome.delayCycles = 1;
}

constexpr CommandEntry kEntries[] = {
    {198, GetNodeInfoToDriver},
};

}  // namespace

std::span<const CommandEntry> NetioCommands() { return kEntries; }

}  // namespace board
