#pragma once
// Where the page's pixels are painted: on the GPU through WebKit's GPU painting threads, or on
// the CPU. Without a GPU, Mesa's software rasteriser stands in for one; WebKit's GPU painting
// threads on it paint more slowly than the CPU path and, under long scrolls of a large grid,
// crash the page's process inside the rasteriser's code. There the page is painted on the CPU.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace shell {

// The environment variable WebKit reads (once per web process) to paint on the CPU.
inline constexpr const char* kCpuPaintingVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// True when the page should be painted on the CPU: nobody chose a path through WebKit's own
// variable, and either Mesa is told to render in software or the machine has no render node
// (no GPU driver Mesa could use).
bool wants_cpu_painting(const EnvLookup& env, const std::filesystem::path& dri_folder);

// Sets WebKit's CPU painting variable for the web processes this process starts, when
// wants_cpu_painting() says so. Call before any thread starts and before the web context is
// made: the web process inherits the environment when it is spawned. Returns whether it set it.
bool choose_paint_path();

}  // namespace shell
