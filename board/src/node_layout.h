// Where a node's cyclic data lies and how big it is, and which module sets the
// firmware accepts. The driver reads an io node's input area as: pulse-module
// channels (13 bytes each), then one bit per channel of each DI and DIO module,
// then the analogue inputs (two 12-bit values per 3 bytes) and their sign bits.
#pragma once

#include <cstdint>
#include <string>

#include "board/config.h"

namespace board {

struct IoLayout {
    unsigned pmChannels = 0;
    unsigned diBits = 0;      // DI and DIO channels, in slot order
    unsigned aiChannels = 0;
    uint32_t diStart = 0;     // byte offsets inside the node's data
    uint32_t aiStart = 0;
    uint32_t aiSignStart = 0;
    uint32_t size = 0;
};

IoLayout MakeIoLayout(const NodeConfig& node);
uint32_t NodeDataSize(const NodeConfig& node);
uint16_t SlaveTypeOf(NodeKind kind);

// "" when the module is one the network carries, else why not.
std::string CheckModule(const ModuleConfig& module);
// "" when the io node's module set fits the cyclic data, else why not.
std::string CheckIoNode(const NodeConfig& node);

}  // namespace board
