// A folder of a test's own under the temporary folder, removed with everything in
// it when the test ends.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace testdrv {

class Scratch {
public:
    // `prefix` names the folder ("trovan-limits" gives /tmp/trovan-limits-XXXXXX).
    explicit Scratch(const std::string& prefix) {
        std::string pattern = "/tmp/" + prefix + "-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) root_ = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    // Empty when no folder could be made.
    const std::string& Root() const { return root_; }

private:
    std::string root_;
};

}  // namespace testdrv
