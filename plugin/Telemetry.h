// What the audio thread publishes for the editor at the end of every block.
#pragma once

#include <atomic>
#include <cstdint>

namespace feedback::plugin
{
// Each field is stored once per block with relaxed ordering; a reader may combine two consecutive blocks.
struct Telemetry
{
    std::atomic<float> pitch{ 0.0f };      // Hz, 0 while no pitch is held
    std::atomic<float> confidence{ 0.0f }; // 0..1
    std::atomic<std::int32_t> state{ 0 };  // feedback state number 0..5

    static_assert (std::atomic<float>::is_always_lock_free && std::atomic<std::int32_t>::is_always_lock_free);
};
} // namespace feedback::plugin
