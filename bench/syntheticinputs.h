// SPDX-License-Identifier: MIT
#pragma once

#include "gifencoder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::bench {

// What a generated animation looks like.
enum class SceneKind : std::uint8_t {
    Photo, // every frame covers the canvas with gradient plus noise
    Regions, // frame 0 full, then small rectangles, mixed disposal, transparency and local palettes
    Sprite, // frame 0 full, then one opaque rectangle of about a tenth of the canvas moves
};

enum class InputUse : std::uint8_t {
    Speed, // decoded in the speed table
    Playback, // played through the widget only (load, memory, timing)
    Both,
};

struct SceneSpec {
    std::string name; // file name without folder
    SceneKind kind = SceneKind::Photo;
    std::uint16_t width = 0, height = 0;
    std::uint32_t frames = 1;
    std::uint16_t delayCs = 4;
    bool interlaced = false;
    int noise = 12; // amplitude of the per-pixel noise, in palette steps
    InputUse use = InputUse::Speed;
    bool loops = true; // NETSCAPE2.0 loop forever; false: no loop block, plays once
};

// The bench's own large inputs: described here, written once with GifEncoder
// into a cache folder, and checked against giflib's reading of them.
class SyntheticInputs {
public:
    static std::vector<SceneSpec> scenes(bool shortMode);

    // Returns the path of the scene's file in folder, writing it first when it
    // is not cached there yet. Empty on failure, with *error set.
    static std::string ensure(
        const SceneSpec &scene, const std::string &folder, std::string *error);

    // Reads the file with giflib's sequential API and compares every frame's
    // rectangle and indices with what the scene generates. Returns an empty
    // string when they agree, else what differs.
    static std::string verifyWithGiflib(const SceneSpec &scene, const std::string &path);

    // The verdict of verifyWithGiflib, cached beside the file.
    static std::string cachedVerdict(const SceneSpec &scene, const std::string &path);

private:
    struct Frame {
        EncoderFrame header;
        std::vector<std::uint8_t> indices;
        std::vector<Rgb> localPalette;
    };
    static void makeFrame(const SceneSpec &scene, std::uint32_t index, Frame &out);
    static std::vector<Rgb> globalPalette();
};

} // namespace quorvel::bench
