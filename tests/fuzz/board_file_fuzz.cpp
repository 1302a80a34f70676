// Fuzz target of the board-file parser: any text is accepted as a board or refused
// with "FILE:LINE: message"; an accepted board can be built and started.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "board/board.h"
#include "board/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    board::BoardConfig config;
    std::string error;
    if (!board::ParseBoardConfig(text, "fuzz.board", config, error)) {
        if (error.rfind("fuzz.board:", 0) != 0) {
            std::fprintf(stderr, "refusal without its place: %s\n", error.c_str());
            std::abort();
        }
        return 0;
    }
    // Accepted twice alike.
    board::BoardConfig again;
    if (!board::ParseBoardConfig(text, "fuzz.board", again, error)) std::abort();
    board::SimBoard sim(config);
    return 0;
}
