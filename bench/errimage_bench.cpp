// The client error image of 2000 test points spread over a 300 x 400 ft floor
// (a 123 x 164 image), both files as PNG; and the scores alone, by the pair
// loop (2000 points) and through the buckets (8000 points).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "scratch_dir.hpp"
#include "images/client_xy_generate_errimage_impl.hpp"
#include "runtime/value.hpp"

namespace {

using halqon::runtime::Value;

struct TestPoints {
    Value estimated, truth;
};

// True positions uniform over x 0..400, y 0..300 ft; estimates off by up to
// about 25 ft, so that scores vary across the floor.
TestPoints test_points(std::size_t n) {
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> ux(0, 400), uy(0, 300);
    std::normal_distribution<double> off(0, 8);
    TestPoints p{Value::zeros(n, 2), Value::zeros(n, 2)};
    auto e = p.estimated.mutable_view<double>();
    auto t = p.truth.mutable_view<double>();
    for (std::size_t k = 0; k < n; ++k) {
        t(k, 0) = ux(gen);
        t(k, 1) = uy(gen);
        e(k, 0) = t(k, 0) + off(gen);
        e(k, 1) = t(k, 1) + off(gen);
    }
    return p;
}

void BM_ErrimageTwoThousandPointsPng(benchmark::State& state) {
    ScratchDir dir;
    const TestPoints p = test_points(2000);
    const Value image = Value::text(dir.file("err.png")), legend = Value::text(dir.file("legend.png"));
    const Value size = Value::row({300, 400}), thresh = Value::scalar(3);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            halqon::images::client_xy_generate_errimage_impl(p.estimated, p.truth, image, legend, size, thresh));
    }
}

void scores(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const TestPoints p = test_points(n);
    const std::vector<double> all = p.truth.to_doubles();
    const std::span<const double> x(all.data(), n), y(all.data() + n, n);
    std::vector<bool> within(n);
    for (std::size_t k = 0; k < n; ++k) within[k] = k % 3 != 0;
    const double r = halqon::images::errimage_average_ft(x, y);
    for (auto _ : state) benchmark::DoNotOptimize(halqon::images::errimage_dot_percent(x, y, within, r));
}

}  // namespace

BENCHMARK(BM_ErrimageTwoThousandPointsPng)->Unit(benchmark::kMillisecond);
BENCHMARK(scores)->Name("BM_ErrimageScores")->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond);
