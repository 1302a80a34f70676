// The default servo board of the axes tests, and what the board-service tests share:
// firmware images in the format the simulated DSP's boot code takes, and the bus
// address of a memory window.
#pragma once

#include <cstdint>
#include <vector>

#include "axes_fixture.h"
#include "board/registers.h"

// A frame of the image: header (word count, sequence number), `data`, check word.
inline std::vector<int> ImageFrame(uint32_t sequence, const std::vector<uint32_t>& data) {
    std::vector<uint32_t> words;
    words.push_back(static_cast<uint32_t>(data.size() + 2) | (sequence << 16));
    words.insert(words.end(), data.begin(), data.end());
    uint32_t sum = 0;
    for (uint32_t w : words) sum += w;
    words.push_back(0u - sum);
    return std::vector<int>(words.begin(), words.end());
}

// `count` data words that differ per frame.
inline std::vector<uint32_t> ImageData(uint32_t sequence, size_t count) {
    std::vector<uint32_t> data(count);
    for (size_t i = 0; i < count; ++i) data[i] = 0x9E3779B9u * static_cast<uint32_t>(i + 1) ^ (sequence << 24);
    return data;
}

class ServiceTest : public AxesTest {
protected:
    void SetUp() override {
        AxesTest::SetUp();
        Start();
        // The boot's node-table change is over (the driver took it and the DSP marked
        // the table valid again): from here on status word 1 and the frame area at
        // the node change mask are the test's alone.
        ASSERT_TRUE(Eventually(
            [&] { return (Dpram32(board::kDpStatusWord1) & board::kStatusNodeTableValid) != 0; }));
    }
    // The bus address of memory window `window` of the board.
    unsigned Window(unsigned window) {
        unsigned irq = 0, ports[5] = {}, mems[5] = {};
        EXPECT_EQ(GetResources(kBoard, &irq, ports, 5, mems, 5), 0);
        return mems[window];
    }
    uint32_t Dpram32(uint32_t offset) {
        uint32_t word = 0;
        EXPECT_EQ(DpramRead(kBoard, offset, 4, &word), 0);
        return word;
    }
};
