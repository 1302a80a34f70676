// The factory through which the host instantiates the Trovan driver
// (a kx::DriverFactory).
#pragma once

#include <memory>

#include "kernel/driver.h"

std::unique_ptr<kx::DriverBase> CreateVexaKORDDriver();
