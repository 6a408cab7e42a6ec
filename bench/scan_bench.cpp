// Workspace scan benchmark: single-thread parse-only and parse+extraction
// over every Python file of a generated project, then the whole
// build_workspace_index, with the ratios between them and the peak memory of
// one build. The project comes from TAVRIK_BENCH_WORKSPACE, or is generated
// into a temporary folder with generate_workspace.py.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "alembic/extractor.hpp"
#include "cli/check.hpp"
#include "parsing/extractor.hpp"
#include "parsing/python.hpp"
#include "pipeline/scan.hpp"
#include "pipeline/source_files.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tavrik;

struct Workspace {
    fs::path root;
    bool generated = false;  // made by this run, removed at its end
    std::vector<std::string> texts;  // every readable file of the walk
    std::size_t analysed_bytes = 0;  // of the texts with a marker
};

Workspace& workspace() {
    static Workspace w;
    return w;
}

// Seconds per pass measured by each benchmark, for the ratios at the end.
double parse_seconds = 0, extract_seconds = 0, build_seconds = 0, batch_build_seconds = 0, check_seconds = 0;

fs::path prepare_root(bool& generated) {
    if (const char* given = std::getenv("TAVRIK_BENCH_WORKSPACE"); given && *given) return given;
    generated = true;
    fs::path out = fs::temp_directory_path() / ("tavrik-bench-" + std::to_string(::getpid()));
    fs::path script = fs::path(__FILE__).parent_path() / "generate_workspace.py";
    std::string command = "python3 '" + script.string() + "' --out '" + out.string() + "'";
    std::fprintf(stderr, "generating %s\n", out.c_str());
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "generate_workspace.py failed\n");
        std::exit(1);
    }
    return out;
}

void load(Workspace& w) {
    for (const fs::path& path : pipeline::collect_python_files(w.root)) {
        std::optional<std::string> text = pipeline::read_python_source(path);
        if (!text) continue;
        if (pipeline::has_model_marker(*text) || pipeline::has_migration_marker(*text)) {
            w.analysed_bytes += text->size();
        }
        w.texts.push_back(std::move(*text));
    }
}

template <typename Pass>
double timed(benchmark::State& state, const Pass& pass) {
    double total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        pass();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    return state.iterations() ? total / static_cast<double>(state.iterations()) : 0;
}

void BM_ParseOnly(benchmark::State& state) {
    const Workspace& w = workspace();
    parse_seconds = timed(state, [&] {
        for (const std::string& text : w.texts) benchmark::DoNotOptimize(parsing::parse_python(text));
    });
    state.counters["files"] = static_cast<double>(w.texts.size());
}

// The workspace alias table that extraction reads, as the scan's pre-pass
// builds it; made once, outside the timed passes.
AliasTable collect_workspace_aliases(const Workspace& w) {
    AliasTable aliases;
    for (const std::string& text : w.texts) {
        if (!pipeline::has_model_marker(text)) continue;
        SyntaxTree tree = parsing::parse_python(text);
        if (!tree) continue;
        for (auto& [name, args] : parsing::collect_file_type_aliases(text, tree)) aliases[name] = args;
    }
    return aliases;
}

// One parse per file followed by everything extraction does with it.
void BM_ParseAndExtract(benchmark::State& state) {
    const Workspace& w = workspace();
    const AliasTable aliases = collect_workspace_aliases(w);
    const parsing::AliasLookup lookup = [&aliases](const std::string& name,
                                                   const std::string&) -> std::optional<AliasColumnArgs> {
        auto it = aliases.find(name);
        if (it == aliases.end()) return std::nullopt;
        return it->second;
    };
    extract_seconds = timed(state, [&] {
        for (const std::string& text : w.texts) {
            SyntaxTree tree = parsing::parse_python(text);
            if (!tree) continue;
            if (pipeline::has_model_marker(text)) {
                benchmark::DoNotOptimize(parsing::collect_file_type_aliases(text, tree));
                benchmark::DoNotOptimize(parsing::parse_python_file(text, tree, lookup));
            }
            if (pipeline::has_migration_marker(text)) {
                benchmark::DoNotOptimize(alembic::extract_migration(text, tree));
            }
        }
    });
}

void BM_BuildWorkspaceIndex(benchmark::State& state) {
    build_seconds = timed(state, [&] { benchmark::DoNotOptimize(pipeline::build_workspace_index(workspace().root, pipeline::ScanOptions{})); });
}

// The build the batch commands make: no syntax trees kept.
void BM_BuildWorkspaceIndexBatch(benchmark::State& state) {
    batch_build_seconds =
        timed(state, [&] { benchmark::DoNotOptimize(pipeline::build_workspace_index(workspace().root, pipeline::kBatchScan)); });
}

// A whole `check --exit-zero --select all` run, its report thrown away.
void BM_CheckCommand(benchmark::State& state) {
    struct NullBuffer : std::streambuf {
        int overflow(int c) override { return c; }
    } null_buffer;
    std::ostream null_stream(&null_buffer);
    cli::CheckArgs args;
    args.paths = {workspace().root};
    args.select = {"all"};
    args.exit_zero = true;
    check_seconds = timed(state, [&] { benchmark::DoNotOptimize(cli::run_check_command(args, null_stream, null_stream)); });
}

BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ParseAndExtract)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BuildWorkspaceIndex)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BuildWorkspaceIndexBatch)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CheckCommand)->Unit(benchmark::kMillisecond)->Iterations(3);

// The peak resident set of one build alone, measured in a child process so
// that the benchmark's own copies of the texts do not count.
long build_peak_rss_kib(const fs::path& root, const pipeline::ScanOptions& options) {
    pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        auto index = pipeline::build_workspace_index(root, options);
        ::_exit(index ? 0 : 1);
    }
    int status = 0;
    struct rusage usage {};
    if (::wait4(child, &status, 0, &usage) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return usage.ru_maxrss;
}

// A tree of `levels` nested folders, each holding `names` hard links to one
// model file: the walk lists a few names per level yet keeps one file.
fs::path make_deep_linked_tree(int levels, int names) {
    const fs::path root = fs::temp_directory_path() / ("tavrik-bench-deep-" + std::to_string(::getpid()));
    fs::create_directories(root);
    const fs::path model = root / "m.py";
    std::FILE* out = std::fopen(model.c_str(), "w");
    if (out == nullptr) return {};
    std::fputs("from sqlalchemy.orm import DeclarativeBase\n", out);
    std::fclose(out);
    fs::path dir = root;
    std::error_code ec;
    for (int level = 0; level < levels && !ec; ++level) {
        for (int n = 0; n < names && !ec; ++n) fs::create_hard_link(model, dir / (std::to_string(n) + ".py"), ec);
        dir /= "d";
        fs::create_directory(dir, ec);
    }
    return root;
}

// The seconds and peak resident set of one walk of `root`, in a child process.
std::pair<double, long> walk_cost(const fs::path& root) {
    const auto start = std::chrono::steady_clock::now();
    pid_t child = ::fork();
    if (child < 0) return {-1, -1};
    if (child == 0) ::_exit(pipeline::collect_python_files(root).size() == 1 ? 0 : 1);
    int status = 0;
    struct rusage usage {};
    if (::wait4(child, &status, 0, &usage) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {-1, -1};
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), usage.ru_maxrss};
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Workspace& w = workspace();
    w.root = prepare_root(w.generated);
    // Measured before any benchmark starts a thread, so the fork is clean.
    const long peak_kib = build_peak_rss_kib(w.root, pipeline::ScanOptions{});
    const long batch_peak_kib = build_peak_rss_kib(w.root, pipeline::kBatchScan);
    constexpr int kDeepLevels = 1000, kDeepNames = 50;
    const fs::path deep = make_deep_linked_tree(kDeepLevels, kDeepNames);
    const auto [deep_seconds, deep_peak_kib] = deep.empty() ? std::pair<double, long>{-1, -1} : walk_cost(deep);
    if (!deep.empty()) {
        std::error_code ec;
        fs::remove_all(deep, ec);
    }
    load(w);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const double analysed_mib = static_cast<double>(w.analysed_bytes) / (1024.0 * 1024.0);
    std::printf("\nfiles read: %zu, analysed source: %.1f MiB\n", w.texts.size(), analysed_mib);
    if (parse_seconds > 0) {
        if (extract_seconds > 0) {
            std::printf("extraction overhead over parse: %.2fx\n", extract_seconds / parse_seconds);
        }
        if (build_seconds > 0) {
            std::printf("build_workspace_index over parse-only: %.2fx\n", build_seconds / parse_seconds);
        }
        if (batch_build_seconds > 0) {
            std::printf("build_workspace_index without trees over parse-only: %.2fx\n", batch_build_seconds / parse_seconds);
        }
    }
    if (check_seconds > 0 && batch_build_seconds > 0) {
        std::printf("check over build_workspace_index without trees: %.2fx\n", check_seconds / batch_build_seconds);
    }
    if (peak_kib >= 0) {
        const double peak_mib = static_cast<double>(peak_kib) / 1024.0;
        std::printf("build_workspace_index peak RSS: %.1f MiB (target at most %.1f MiB = 6 x source + 50 MiB)\n",
                    peak_mib, 6.0 * analysed_mib + 50.0);
    }
    if (batch_peak_kib >= 0) {
        std::printf("build_workspace_index without trees peak RSS: %.1f MiB\n", static_cast<double>(batch_peak_kib) / 1024.0);
    }
    if (deep_peak_kib >= 0) {
        std::printf("walk of %d levels x %d hard-linked names: %.2f s, peak RSS %.1f MiB\n", kDeepLevels, kDeepNames,
                    deep_seconds, static_cast<double>(deep_peak_kib) / 1024.0);
    }
    if (w.generated) {
        std::error_code ec;
        fs::remove_all(w.root, ec);
    }
    return 0;
}
