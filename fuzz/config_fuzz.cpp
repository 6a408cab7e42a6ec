// Bytes as the text of `tavrik.toml` and of `pyproject.toml`: reading never
// fails, and a file is either taken or rejected with a warning.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/config.hpp"
#include "config/config_file.hpp"

namespace {

void check(const tavrik::config::FileReading& reading) {
    if (reading.config && reading.warning) std::abort();
    if (reading.warning && reading.warning->empty()) std::abort();
    // What a file gives is merged over the defaults the way loading does.
    if (reading.config) {
        tavrik::Config base;
        base.diagnostics = tavrik::config::default_diagnostics_config();
        (void)tavrik::config::merge_config(base, *reading.config);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check(tavrik::config::read_tavrik_toml(text));
    check(tavrik::config::read_pyproject_toml(text));
    return 0;
}
