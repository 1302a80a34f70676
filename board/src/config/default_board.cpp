/*
 * Builds a fixed board: board number 0, servo nodes 0 to 3, io node 4 with DO, DI, DIO, AI and AO
 * modules, io node 5 with a two-channel pulse module and 32 inputs.
 */
#include "board/config.h"

namespace board {

BoardConfig DefaultBoardConfig() {
    BoardConfig config;
    config.boardId = 0;
    for (unsigned n = 0; n < 4; ++n) config.nodes[n].kind = NodeKind::Servo;
    // Only what differs from a node's defaults is set.
    config.nodes[4].kind = NodeKind::Io;
    config.nodes[4].modules = {{ModuleType::DO, 32}, {ModuleType::DI, 32}, {ModuleType::DIO, 16},
                               {ModuleType::AI, 4},  {ModuleType::AO, 4}};
    config.nodes[5].kind = NodeKind::Io;
    config.nodes[5].modules = {{ModuleType::PM, 2}, {ModuleType::DI, 32}};
    return config;
}

}  // namespace board
