// The two sides of the tests that hold the language server to `check`: what
// each says about a workspace, written in one form, by file. The server
// speaks UTF-8 in these tests, so both sides count byte columns; check's rows
// and columns count from 1, the server's from 0.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../cli/e2e_support.hpp"
#include "../support/lsp_client.hpp"

namespace tavrik::testing {

// The initialize parameters of a session with the workspace at `root_uri`:
// UTF-8 positions, and a refresh request after each second pass to wait for.
inline Json utf8_initialize_params(const std::string& root_uri) {
    return {{"rootUri", root_uri},
            {"capabilities",
             {{"workspace", {{"inlayHint", {{"refreshSupport", true}}}}},
              {"general", {{"positionEncodings", {"utf-8"}}}}}}};
}

// Diagnostics by path relative to the workspace root.
using Report = std::map<std::string, std::multiset<std::string>>;

// One diagnostic: rows and columns from 0, severity as the protocol numbers it.
inline std::string report_entry(int line, int character, int end_line, int end_character, int severity,
                                const std::string& code, const std::string& message) {
    return std::to_string(line) + ":" + std::to_string(character) + "-" + std::to_string(end_line) + ":" +
           std::to_string(end_character) + " severity " + std::to_string(severity) + " " + code + " " + message;
}

// A diagnostic the server sent.
inline std::string report_entry(const Json& diagnostic) {
    const Json& r = diagnostic["range"];
    return report_entry(r["start"]["line"], r["start"]["character"], r["end"]["line"], r["end"]["character"],
                        diagnostic["severity"], diagnostic["code"], diagnostic["message"]);
}

// What `check --select all` reports over `root`, read from its JSON report;
// `extra` follows the other arguments.
inline Report check_report(const std::filesystem::path& root, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"check", root.string(), "--select", "all", "--reporter", "json"};
    args.insert(args.end(), extra.begin(), extra.end());
    const ProcessResult r = run_tavrik(args);
    Report out;
    const Json findings = Json::parse(r.standard_output, nullptr, false);
    if (!findings.is_array()) {
        ADD_FAILURE() << "check wrote no JSON report: " << r.standard_output << r.standard_error;
        return out;
    }
    static const std::map<std::string, int> severities = {{"error", 1}, {"warning", 2}, {"info", 3}, {"hint", 4}};
    for (const auto& f : findings) {
        const auto severity = severities.find(f["severity"].get<std::string>());
        out[f["filename"].get<std::string>()].insert(
            report_entry(f["location"]["row"].get<int>() - 1, f["location"]["column"].get<int>() - 1,
                         f["end_location"]["row"].get<int>() - 1, f["end_location"]["column"].get<int>() - 1,
                         severity == severities.end() ? 0 : severity->second, f["code"].get<std::string>(),
                         f["message"].get<std::string>()));
    }
    return out;
}

}  // namespace tavrik::testing
