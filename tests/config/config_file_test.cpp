/*
 * Feeds TOML text straight to read_tavrik_toml and read_pyproject_toml, and compares each
 * FileReading, an optional Config plus an optional warning, against tables of cases. Both readers
 * map known keys onto Config and ignore unknown ones. They accept a positional array in place of a
 * table. On any error they return no config at all, with a one-line warning that names the file.
 * Two further tables pin a depth limit of 128 levels, which both readers apply to the raw text
 * before the TOML library parses it, and show which characters count toward that depth.
 */
#include "config/config_file.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>

namespace tavrik::config {
namespace {

// Starts from a default Config and applies one change, so each expected value states only what
// differs from the defaults.
Config with(const std::function<void(Config&)>& change) {
    Config c;
    change(c);
    return c;
}

struct Case {
    const char* name;
    std::string text;
    std::optional<Config> config;
    const char* warning;  // the exact warning, or a prefix ending in "…", or nullptr for none
};

// The whole Config is compared with ==, so a field set by mistake fails the case; the warning is
// matched exactly or, for a pattern ending in an ellipsis, by prefix.
void expect_reading(const FileReading& got, const Case& c) {
    EXPECT_EQ(got.config, c.config);
    if (c.warning == nullptr) {
        EXPECT_EQ(got.warning, std::nullopt);
        return;
    }
    ASSERT_TRUE(got.warning.has_value());
    std::string_view expected = c.warning;
    if (expected.ends_with("…")) {
        // The ellipsis is three bytes in UTF-8, so cutting its byte size leaves just the ASCII
        // prefix.
        expected.remove_suffix(std::string_view("…").size());
        EXPECT_TRUE(got.warning->starts_with(expected)) << *got.warning;
    } else {
        EXPECT_EQ(*got.warning, expected);
    }
}

TEST(ConfigFile, TavrikTomlMapping) {
    // Errors report the key and the 1-based line and column of the bad value: in "log_level = 3"
    // the key, spaces and equals sign take 12 characters, so 3 is at column 13. Key names are
    // case-sensitive, so Model_Paths and Select are unknown and ignored whatever their type. In
    // the array form of diagnostics the first entry is select and the second ignore, and four
    // entries are refused.
    const Case cases[] = {
        {"empty file", "", Config{}, nullptr},
        {"diagnostics header with ignore", "[diagnostics]\nignore = [\"TVRK-W201\"]\n",
         with([](Config& c) { c.diagnostics.ignore = {"TVRK-W201"}; }), nullptr},
        {"inline diagnostics table", "diagnostics = { select = [\"all\"] }\n",
         with([](Config& c) { c.diagnostics.select = {"all"}; }), nullptr},
        {"dotted keys", "diagnostics.select = []\ndiagnostics.severity.TVRK-W101 = \"error\"\n",
         with([](Config& c) {
             c.diagnostics.select = {};
             c.diagnostics.severity = {{"TVRK-W101", "error"}};
         }),
         nullptr},
        {"every field",
         "model_paths = [\"app\", \"lib\"]\nalembic_path = \"migrations\"\ntarget_dialect = \"postgresql\"\n"
         "log_level = \"debug\"\nlog_file = \"/tmp/t.log\"\n",
         with([](Config& c) {
             c.model_paths = {"app", "lib"};
             c.alembic_path = "migrations";
             c.target_dialect = "postgresql";
             c.log_level = "debug";
             c.log_file = "/tmp/t.log";
         }),
         nullptr},
        {"unknown keys of any type are ignored",
         "select = [\"all\"]\nModel_Paths = 3\nextra = { a = { b = 1 } }\n[diagnostics]\nSelect = 1\nodd = { x = 1 }\n",
         Config{}, nullptr},
        {"diagnostics as an empty array", "diagnostics = []\n", Config{}, nullptr},
        {"diagnostics as an array of fields", "diagnostics = [[\"all\"], [\"TVRK-4xx\"]]\n",
         with([](Config& c) {
             c.diagnostics.select = {"all"};
             c.diagnostics.ignore = {"TVRK-4xx"};
         }),
         nullptr},
        {"log_level as a number", "log_level = 3\n", std::nullopt,
         "tavrik.toml parse error: invalid type: integer `3`, expected a string for key `log_level` at line 1, "
         "column 13"},
        {"severity value as a number", "[diagnostics.severity]\nTVRK-W101 = 1\n", std::nullopt,
         "tavrik.toml parse error: invalid type: integer `1`, expected a string for key `diagnostics.severity` at "
         "line 2, column 13"},
        {"select as a single text", "[diagnostics]\nselect = \"all\"\n", std::nullopt,
         "tavrik.toml parse error: invalid type: string \"all\", expected a sequence for key `diagnostics.select` "
         "at line 2, column 10"},
        {"list element of the wrong type", "model_paths = [\"a\", true]\n", std::nullopt,
         "tavrik.toml parse error: invalid type: boolean `true`, expected a string for key `model_paths`…"},
        {"float is not silently a text", "target_dialect = 1.5\n", std::nullopt,
         "tavrik.toml parse error: invalid type: floating point `1.5`, expected a string…"},
        {"diagnostics as a text", "diagnostics = \"all\"\n", std::nullopt,
         "tavrik.toml parse error: invalid type: string \"all\", expected struct DiagnosticsConfig…"},
        {"diagnostics array too long", "diagnostics = [[], [], {}, 1]\n", std::nullopt,
         "tavrik.toml parse error: invalid length 4, expected fewer elements in array…"},
        {"repeated key", "log_level = \"a\"\nlog_level = \"b\"\n", std::nullopt, "tavrik.toml parse error: …"},
        {"redefined table", "[diagnostics]\n[diagnostics]\n", std::nullopt, "tavrik.toml parse error: …"},
        {"syntax error", "model_paths = [\n", std::nullopt, "tavrik.toml parse error: …"},
        {"error after good keys keeps nothing", "model_paths = [\"a\"]\nlog_file = []\n", std::nullopt,
         "tavrik.toml parse error: invalid type: sequence, expected a string…"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_reading(read_tavrik_toml(c.text), c);
    }
}

TEST(ConfigFile, PyprojectMapping) {
    // A pyproject with no tool table, with tool not a table, or with no tool.tavrik gives no
    // config and no warning, while an empty [tool.tavrik] gives the defaults. The array form needs
    // exactly six entries in the order model_paths, alembic_path, target_dialect, diagnostics,
    // log_level, log_file; 0 or 3 entries report the six expected, 7 reports too many. Mapping
    // errors carry the [tool.tavrik] prefix and no position, while syntax errors and repeated keys
    // carry the TOML parse error prefix.
    const Case cases[] = {
        {"no tool table", "[project]\nname = \"x\"\n", std::nullopt, nullptr},
        {"tool is not a table", "tool = 3\n", std::nullopt, nullptr},
        {"no tavrik table", "[tool.ruff]\nline-length = 100\n", std::nullopt, nullptr},
        {"empty tavrik table", "[tool.tavrik]\n", Config{}, nullptr},
        {"diagnostics header inside tool.tavrik", "[tool.tavrik.diagnostics]\nselect = [\"all\"]\n",
         with([](Config& c) { c.diagnostics.select = {"all"}; }), nullptr},
        {"dotted keys under tool", "[tool]\ntavrik.alembic_path = \"db\"\n",
         with([](Config& c) { c.alembic_path = "db"; }), nullptr},
        {"inline table", "[tool]\ntavrik = { log_level = \"info\", diagnostics = { ignore = [\"TVRK-W101\"] } }\n",
         with([](Config& c) {
             c.log_level = "info";
             c.diagnostics.ignore = {"TVRK-W101"};
         }),
         nullptr},
        {"array form with all six", "[tool]\ntavrik = [[\"m\"], \"a\", \"t\", [[\"all\"]], \"l\", \"f\"]\n",
         with([](Config& c) {
             c.model_paths = {"m"};
             c.alembic_path = "a";
             c.target_dialect = "t";
             c.diagnostics.select = {"all"};
             c.log_level = "l";
             c.log_file = "f";
         }),
         nullptr},
        {"empty array form", "[tool]\ntavrik = []\n", std::nullopt,
         "pyproject.toml [tool.tavrik] parse error: invalid length 0, expected struct Config with 6 elements"},
        {"array form missing its last texts", "[tool]\ntavrik = [[], \"a\", \"t\"]\n", std::nullopt,
         "pyproject.toml [tool.tavrik] parse error: invalid length 3, expected struct Config with 6 elements"},
        {"array form starting with a text", "[tool]\ntavrik = [\"app\"]\n", std::nullopt,
         "pyproject.toml [tool.tavrik] parse error: invalid type: string \"app\", expected a sequence for key "
         "`model_paths`"},
        {"array form too long", "[tool]\ntavrik = [[], \"a\", \"t\", [], \"l\", \"f\", 7]\n", std::nullopt,
         "pyproject.toml [tool.tavrik] parse error: invalid length 7, expected fewer elements in array"},
        {"tavrik as a text", "[tool]\ntavrik = \"x\"\n", std::nullopt,
         "pyproject.toml [tool.tavrik] parse error: invalid type: string \"x\", expected struct Config"},
        {"select as a single text", "[tool.tavrik.diagnostics]\nselect = \"all\"\n", std::nullopt,
         "pyproject.toml [tool.tavrik] parse error: invalid type: string \"all\", expected a sequence for key "
         "`diagnostics.select`"},
        {"syntax error", "[tool.tavrik\n", std::nullopt, "pyproject.toml TOML parse error: …"},
        {"repeated key", "[tool.tavrik]\nlog_level = \"a\"\nlog_level = \"a\"\n", std::nullopt,
         "pyproject.toml TOML parse error: …"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_reading(read_pyproject_toml(c.text), c);
    }
}

// Joins unit to itself times times; zero times gives an empty string.
std::string repeated(std::string_view unit, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += unit;
    return out;
}

// `n` parts joined by dots: "a.a.a".
std::string dotted(std::size_t n) { return repeated("a.", n - 1) + "a"; }

// The TOML library recurses once per level of the tables and values it
// builds, and a table header or key of 50,000 dotted parts overflowed the
// stack. Either reader refuses a text nested deeper than 128 levels before
// the library sees it: each part of a header or key is a level, and so is
// each array or inline table of a value.
TEST(ConfigFile, NestingDeeperThan128LevelsIsRefusedBeforeParsing) {
    // Position trace for a header: "[" is column 1 and part k starts at column 2k, so the dot
    // before part 129 is at column 257.
    struct Deep {
        const char* name;
        std::string text;
        const char* place;  // of the dot or bracket that opens the 129th level
    };
    // An array-of-tables header counts as a level itself, so its 128 parts reach level 129 at the
    // dot before part 128, column 256. In "x = [[[…" x is level 1 and bracket n is level n + 1, so
    // the 128th bracket, at column 132, opens level 129. In the summed case, 60 header parts, 60
    // key parts, three arrays and an inline table reach 124, and the fifth inner key part reaches
    // 129 at column 135.
    const Deep cases[] = {
        {"a table header of 50,000 parts", "[" + dotted(50000) + "]\n", "line 1, column 257"},
        {"an array-of-tables header of 128 parts", "[[" + dotted(128) + "]]\n", "line 1, column 256"},
        {"a key of 50,000 parts", "x = 1\n" + dotted(50000) + " = 1\n", "line 2, column 256"},
        {"a key inside an inline table", "x = { " + dotted(50000) + " = 1 }\n", "line 1, column 258"},
        {"arrays in arrays", "x = " + repeated("[", 50000) + repeated("]", 50000) + "\n", "line 1, column 132"},
        {"inline tables in inline tables", "x = " + repeated("{ a = ", 200) + "1" + repeated(" }", 200) + "\n",
         "line 1, column 385"},
        {"levels of header, key and value added up",
         "[" + dotted(60) + "]\n" + dotted(60) + " = [[[{ " + dotted(5) + " = 1 }]]]\n", "line 2, column 135"},
    };
    for (const Deep& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string refusal = fmt::format("nested deeper than 128 levels at {}", c.place);
        // Both readers give the same refusal text and no config; tavrik.toml uses its usual
        // parse-error prefix, and pyproject.toml uses the prefix it gives TOML syntax errors.
        EXPECT_EQ(read_tavrik_toml(c.text), (FileReading{std::nullopt, "tavrik.toml parse error: " + refusal}));
        EXPECT_EQ(read_pyproject_toml(c.text),
                  (FileReading{std::nullopt, "pyproject.toml TOML parse error: " + refusal}));
    }
}

// Dots and brackets count only where they build tables and arrays: not in
// strings of any kind, comments, quoted keys or numbers and dates, and not
// across lines once a header or value is done.
TEST(ConfigFile, NestingCountsOnlyKeysTablesAndArrays) {
    // 900 characters of dots and brackets, far past the limit if any of them counted.
    const std::string dots = repeated(".[{", 300);
    // The first three cases sit exactly at the limit: 128 header parts; 127 parts plus key x; 126
    // parts plus x plus an empty inline table. The string case covers escaped quotes, literal
    // strings, multi-line strings that span lines, and a multi-line basic string whose content
    // ends in two quotes. The last case repeats 2000 shallow headers and values, so depth starts
    // again after each one instead of adding up.
    const Case cases[] = {
        {"a header of 128 parts", "[" + dotted(128) + "]\n", Config{}, nullptr},
        {"a key at level 128", "[" + dotted(127) + "]\nx = 1\n", Config{}, nullptr},
        {"an inline table at level 128", "[" + dotted(126) + "]\nx = {}\n", Config{}, nullptr},
        {"dots and brackets in every kind of string",
         "log_level = \"" + dots + "\\\"" + dots + "\"\nlog_file = '" + dots + "'\nx = \"\"\"\n" + dots +
             "\\\"\"\"" + dots + "\"\"\"\ny = '''" + dots + "\n" + dots + "'''\nz = \"\"\"" + dots + "\"\"\"\"\"\n",
         with([&](Config& c) {
             c.log_level = dots + "\"" + dots;
             c.log_file = dots;
         }),
         nullptr},
        {"dots and brackets in comments", "# " + dots + "\nlog_level = \"x\" # " + dots + "\n[t] # " + dots + "\n",
         with([](Config& c) { c.log_level = "x"; }), nullptr},
        {"dots in quoted keys", "\"" + dots + "\".'" + dots + "' = 1\n[\"header" + dots + "\"]\n", Config{}, nullptr},
        {"dots in numbers and dates",
         "x = [" + repeated("1.5, 2e-3, 1979-05-27T07:32:00.999Z, ", 500) + "0.0]\nlog_level = \"y\"\n",
         with([](Config& c) { c.log_level = "y"; }), nullptr},
        {"many shallow tables and arrays one after another",
         repeated("[[t.a.b]]\nx = [[1], [2], { a.b = [3] }]\n", 2000) + "[diagnostics]\nselect = [\"all\"]\n",
         with([](Config& c) { c.diagnostics.select = {"all"}; }), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_reading(read_tavrik_toml(c.text), c);
    }
}

}  // namespace
}  // namespace tavrik::config
