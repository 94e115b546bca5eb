// Throughput of every kernel of the table that this CPU runs, fed the way
// the row writer feeds them: 64 KiB input blocks into one reused output
// buffer, the row position carried from block to block. Before timing, each
// kernel's output is hashed and compared with the portable kernel's, so a
// fast wrong kernel reports an error instead of a figure.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ring/block.hpp"
#include "kernels/text_kernels.hpp"

namespace {

// 16 blocks: rows of 65535 values (128 KiB of input each) span several blocks.
constexpr std::size_t input_size = 16 * input_block;

enum class data_shape { zero, ff, random };

std::vector<unsigned char> make_input(data_shape shape)
{
    std::vector<unsigned char> bytes(input_size, shape == data_shape::ff ? 0xFF : 0x00);
    if (shape == data_shape::random) {
        std::mt19937_64 generator(20261222);  // fixed seed: the same data on every run
        for (auto& b : bytes)
            b = static_cast<unsigned char>(generator());
    }
    return bytes;
}

struct pass_result {
    std::uint64_t output_bytes = 0;
    std::uint64_t digest = 14695981039346656037ull;  // FNV-1a offset basis
};

// Formats the whole input block by block; hashes the text (FNV-1a, 64 bit)
// only when asked, so the timed passes do nothing but format.
pass_result run_pass(format_words_fn kernel, const std::vector<unsigned char>& input,
                     std::uint32_t values_per_row, char* text, bool hash)
{
    pass_result result;
    row_position position{values_per_row, values_per_row};
    for (std::size_t at = 0; at < input.size(); at += input_block) {
        std::size_t length = kernel(input.data() + at, input_block / 2, &position, text);
        benchmark::DoNotOptimize(text);
        result.output_bytes += length;
        if (hash) {
            for (std::size_t i = 0; i < length; ++i) {
                result.digest ^= static_cast<unsigned char>(text[i]);
                result.digest *= 1099511628211ull;  // FNV-1a prime
            }
        }
    }
    benchmark::ClobberMemory();
    return result;
}

void bench_kernel(benchmark::State& state, format_words_fn kernel, data_shape shape,
                  std::uint32_t values_per_row)
{
    const std::vector<unsigned char> input = make_input(shape);
    std::vector<char> text(text_block);

    const pass_result expected =
        run_pass(find_text_kernel("portable").format, input, values_per_row, text.data(), true);
    const pass_result got = run_pass(kernel, input, values_per_row, text.data(), true);
    if (got.output_bytes != expected.output_bytes || got.digest != expected.digest) {
        state.SkipWithError("output differs from the portable kernel's");
        return;
    }

    for (auto _ : state)
        benchmark::DoNotOptimize(run_pass(kernel, input, values_per_row, text.data(), false));

    const double passes = static_cast<double>(state.iterations());
    state.counters["in_B/s"] =
        benchmark::Counter(passes * static_cast<double>(input.size()), benchmark::Counter::kIsRate);
    state.counters["out_B/s"] = benchmark::Counter(
        passes * static_cast<double>(expected.output_bytes), benchmark::Counter::kIsRate);
    state.counters["s/word"] = benchmark::Counter(passes * static_cast<double>(input.size() / 2),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

int main(int argc, char** argv)
{
    const struct {
        const char* name;
        data_shape shape;
    } shapes[] = {{"random", data_shape::random}, {"zero", data_shape::zero}, {"ff", data_shape::ff}};
    const std::uint32_t rows[] = {1, 8, 1000, 65535};

    for (const text_kernel& k : text_kernels()) {
        if (!k.supported())
            continue;
        for (const auto& s : shapes)
            for (std::uint32_t per_row : rows) {
                std::string name = std::string(k.name) + "/" + s.name + "/" + std::to_string(per_row);
                benchmark::RegisterBenchmark(name.c_str(), bench_kernel, k.format, s.shape, per_row);
            }
    }

    // The best kernel on 1 to 4 threads at once, each with buffers of its
    // own: the processor time per word shows what cores busy at the same
    // time cost each other, with nothing shared between them.
    const text_kernel& best = find_text_kernel(nullptr);
    std::string parallel = std::string(best.name) + "/random/8/parallel";
    benchmark::RegisterBenchmark(parallel.c_str(), bench_kernel, best.format, data_shape::random, 8u)
        ->DenseThreadRange(1, 4)
        ->MeasureProcessCPUTime()
        ->UseRealTime();

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
