// Bytes as the text of `tavrik.toml` and of `pyproject.toml`: reading never
// fails, and a file is either taken or rejected with a warning.
//
// An input holding two 0xFF bytes (never part of UTF-8 text) is also read
// as `head 0xFF unit 0xFF tail`, and the text `head unit…unit tail` with the
// unit repeated to about 256 KiB is read too: that way a few mutated bytes
// reach the headers, keys and values nested tens of thousands deep that only
// a very long file holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "config/config_file.hpp"

namespace {

constexpr std::size_t kRepeatedBytes = 256 * 1024;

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

void read_both(std::string_view text) {
    check(tavrik::config::read_tavrik_toml(text));
    check(tavrik::config::read_pyproject_toml(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    read_both(text);

    const std::size_t first = text.find('\xff');
    const std::size_t second = first == std::string_view::npos ? first : text.find('\xff', first + 1);
    if (second == std::string_view::npos || second == first + 1) return 0;
    const std::string_view unit = text.substr(first + 1, second - first - 1);
    std::string repeated(text.substr(0, first));
    repeated.reserve(first + kRepeatedBytes + unit.size() + (size - second));
    while (repeated.size() < first + kRepeatedBytes) repeated += unit;
    repeated += text.substr(second + 1);
    read_both(repeated);
    return 0;
}
