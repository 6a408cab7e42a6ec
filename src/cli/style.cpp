#include "cli/style.hpp"

namespace tavrik::cli {

namespace {

std::string_view opening(Style style) {
    switch (style) {
        case Style::Bold: return "\x1b[1m";
        case Style::Dim: return "\x1b[2m";
        case Style::Red: return "\x1b[31m";
        case Style::Yellow: return "\x1b[33m";
        case Style::Blue: return "\x1b[34m";
        case Style::White: return "\x1b[37m";
    }
    return {};
}

// Intensity attributes are reset as a whole; colours return to the default
// foreground only, so a colour inside bold keeps the bold.
std::string_view closing(Style style) {
    switch (style) {
        case Style::Bold:
        case Style::Dim: return "\x1b[0m";
        case Style::Red:
        case Style::Yellow:
        case Style::Blue:
        case Style::White: return "\x1b[39m";
    }
    return {};
}

}  // namespace

std::string paint(std::string_view text, std::initializer_list<Style> styles, bool color) {
    if (!color) return std::string(text);
    std::string out;
    for (Style style : styles) out.append(opening(style));
    out.append(text);
    for (auto it = std::rbegin(styles); it != std::rend(styles); ++it) out.append(closing(*it));
    return out;
}

}  // namespace tavrik::cli
