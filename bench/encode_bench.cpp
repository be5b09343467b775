// Screenshot encoding: the program's PNG encoder against libpng at level 1 with its adaptive
// filters (the reference, measured in the same run), on a synthetic desktop at four sizes and on
// a web page rendered by Chromium at 1920 x 1080 and 3840 x 2160. The counters give the output
// size; scripts/bench turns the pairs into the speed and size ratios.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "bench_frames.h"
#include "benchmarks.h"
#include "kit/png_reference.h"
#include "screenshot/encode.h"
#include "screenshot/image_codecs.h"
#include "support/threads.h"

namespace quorvane::bench {
namespace {

enum class Encoder { parallel, libpng };

void encode(benchmark::State& state, const os::RgbaImage* image, Encoder encoder) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        if (encoder == Encoder::parallel) {
            auto png = screenshot::encode_png(*image);
            if (!png) return state.SkipWithError(png.error().c_str());
            bytes = png->size();
        } else {
            auto png = test::encode_png_with_libpng(*image);
            if (!png) return state.SkipWithError("libpng failed");
            bytes = png->size();
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["png_bytes"] = static_cast<double>(bytes);
    state.counters["cores"] = static_cast<double>(support::threads::usable_cores());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(image->pixels().size()));
}

// The whole screenshot step as the upload runs it: PNG, or JPEG when over the limit.
void encode_screenshot(benchmark::State& state, const os::RgbaImage* image) {
    for (auto _ : state) {
        // The capture hands over a fresh image each time; making it is not encoding.
        state.PauseTiming();
        auto copy = os::RgbaImage::from_pixels(image->width(), image->height(), image->pixels());
        state.ResumeTiming();
        auto encoded = screenshot::encode_screenshot_task(std::move(*copy)).join();
        if (!encoded || !*encoded) return state.SkipWithError("encoding failed");
        state.counters["bytes"] = static_cast<double>((*encoded)->bytes.size());
        state.counters["jpeg"] = (*encoded)->format == screenshot::ImageFormat::jpeg ? 1 : 0;
    }
}

// Frames live for the whole run; the benchmarks only read them.
std::vector<std::unique_ptr<os::RgbaImage>>& frames() {
    static std::vector<std::unique_ptr<os::RgbaImage>> kept;
    return kept;
}

}  // namespace

void register_encode_benchmarks() {
    struct Size {
        std::uint32_t w, h;
    };
    const Size desktop_sizes[] = {{1280, 720}, {1920, 1080}, {2560, 1440}, {3840, 2160}};
    const auto add = [](const std::string& kind, os::RgbaImage image) {
        frames().push_back(std::make_unique<os::RgbaImage>(std::move(image)));
        const os::RgbaImage* frame = frames().back().get();
        const std::string size = fmt::format("{}x{}", frame->width(), frame->height());
        for (const auto& [name, encoder] :
             {std::pair{"parallel", Encoder::parallel}, std::pair{"libpng", Encoder::libpng}})
            benchmark::RegisterBenchmark(fmt::format("encode_png/{}/{}/{}", kind, size, name).c_str(), encode, frame,
                                         encoder)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        benchmark::RegisterBenchmark(fmt::format("encode_screenshot/{}/{}", kind, size).c_str(), encode_screenshot,
                                     frame)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    };
    for (const Size& s : desktop_sizes) add("desktop", test::synthetic_desktop(s.w, s.h));
    for (const Size& s : {Size{1920, 1080}, Size{3840, 2160}}) {
        auto page = web_page_frame(s.w, s.h);
        if (page) add("web_page", std::move(*page));
    }
}

}  // namespace quorvane::bench
