// SPDX-License-Identifier: MIT
#include "engine/compositing/rowwriter.h"

#include "engine/io/littleendian.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__)
// Turns rows of palette indices into 32-bit pixels through one of three interchangeable loops,
// which rowWriterFor() hands out as a function pointer. Each loop first splits on whether the row
// has a transparent index, then works in groups and finishes the remainder pixel by pixel. The
// vector loops pass short stretches at a row's start or end to writeScalar(), so all of them must
// produce identical pixels. This macro lets in the vector loops; without it writeScalar() is the
// one path.
#define QUORVEL_X86 1
#include <immintrin.h>
#endif

namespace quorvel::core {

namespace {

[[gnu::always_inline]] inline void putOne(
    std::byte *dst, const std::uint8_t *index, const std::uint32_t *palette)
{
    // Copied as bytes because dst need not be aligned to 4.
    std::memcpy(dst, &palette[*index], 4);
}

template <std::size_t n>
[[gnu::always_inline]] inline void putOpaque(
    std::byte *dst, const std::uint8_t *indices, const std::uint32_t *palette)
{
    // n is a template argument, so the loop has a constant bound the compiler can unroll.
    for (std::size_t i = 0; i < n; ++i)
        putOne(dst + 4 * i, indices + i, palette);
}

// Writes 16 opaque pixels. Flat colours come as runs of one index, written as
// one pixel repeated. The test loads the indices as two words and takes the
// first index of each half from them, so that where the indices differ it
// costs a compare and no extra load.
[[gnu::always_inline]] inline void putSixteen(
    std::byte *dst, const std::uint8_t *indices, const std::uint32_t *palette)
{
    const std::uint64_t low = load64le(indices);
    const std::uint64_t high = load64le(indices + 8);
    // A word equal to itself rotated by one byte has eight equal bytes. Comparing the halves alone
    // is not enough: indices 7, 1, 7, 1, ... give equal halves, but the rotation swaps the 7s and
    // 1s and the test fails.
    if (low == high && low == std::rotr(low, 8)) {
        const std::uint32_t pixel = palette[low & 0xFF];
        for (std::size_t i = 0; i < 16; ++i)
            std::memcpy(dst + 4 * i, &pixel, 4);
        return;
    }
    std::memcpy(dst, &palette[low & 0xFF], 4);
    putOpaque<7>(dst + 4, indices + 1, palette);
    // Pixel 8 starts at byte 32, and its index is the lowest byte of the second word.
    std::memcpy(dst + 32, &palette[high & 0xFF], 4);
    putOpaque<7>(dst + 36, indices + 9, palette);
}

// The unnamed last parameter is the stream flag of RowWriter: this path ignores it and uses
// ordinary stores. A count of 0 writes nothing, which the vector writers rely on when they pass an
// empty head or tail.
void writeScalar(std::byte *dst, const std::uint8_t *indices, std::size_t count,
    const std::uint32_t *palette, int transparentIndex, bool)
{
    const std::uint8_t *const end = indices + count;
    if (transparentIndex < 0) {
        for (; end - indices >= 16; indices += 16, dst += 64)
            putSixteen(dst, indices, palette);
        for (; indices != end; ++indices, dst += 4)
            putOne(dst, indices, palette);
        return;
    }
    // Delta frames mix long transparent and long opaque runs: test eight
    // indices at once, and where both meet store only the opaque ones.
    const auto transparent = static_cast<std::uint8_t>(transparentIndex);
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHighs = 0x8080808080808080ull;
    // The multiplication copies the index into all eight bytes: 5 becomes 0x0505050505050505.
    const std::uint64_t pattern8 = kOnes * transparent;
    for (; end - indices >= 8; indices += 8, dst += 32) {
        std::uint64_t group;
        std::memcpy(&group, indices, 8);
        const std::uint64_t diff = group ^ pattern8; // zero bytes mark transparent pixels
        if (diff == 0)
            continue;
        // Zero exactly when no byte of diff is zero. A nonzero result does not tell which bytes
        // are: with low bytes 00 01, the borrow from the first marks the second too. The mixed
        // case below therefore compares each index again.
        if (((diff - kOnes) & ~diff & kHighs) == 0) {
            putOpaque<8>(dst, indices, palette);
            continue;
        }
        for (std::size_t i = 0; i < 8; ++i)
            if (indices[i] != transparent)
                putOne(dst + 4 * i, indices + i, palette);
    }
    for (; indices != end; ++indices, dst += 4)
        if (*indices != transparent)
            putOne(dst, indices, palette);
}

#if QUORVEL_X86

// The pixels before dst reaches an alignment of align bytes (none when it
// never does, or when the row is too short to gain from streaming).
std::size_t pixelsBeforeAligned(const std::byte *dst, std::size_t count, std::size_t align)
{
    const auto address = reinterpret_cast<std::uintptr_t>(dst);
    // Steps of 4 bytes never reach alignment from such an address. Returning count sends the whole
    // row to writeScalar() and leaves nothing for the streaming loop.
    if (address % 4 != 0)
        return count;
    // The outer remainder turns a full align into 0 for an address already aligned. With align 16
    // and an address 4 past a boundary, 12 bytes are missing, so head is 3.
    const std::size_t head = ((align - address % align) % align) / 4;
    // Capped so that the callers' count - head cannot wrap around.
    return head <= count ? head : count;
}

// Transparent pixels in a group of 16: the indices that are transparent, as
// a 16-bit mask.
[[gnu::always_inline]] inline unsigned transparentMask(__m128i group, __m128i pattern)
{
    // Bit i of the mask stands for indices[i].
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(group, pattern)));
}

// Whether all 16 indices equal the first. SSE2 has no byte shuffle, so byte 0 is doubled into a
// 16-bit pair, and that pair is spread over the low half and then over the whole register.
[[gnu::always_inline]] inline bool isFlat(__m128i group)
{
    const __m128i first = _mm_shuffle_epi32(_mm_unpacklo_epi8(group, group), 0);
    const __m128i spread = _mm_shufflelo_epi16(first, 0);
    return transparentMask(group, _mm_shuffle_epi32(spread, 0)) == 0xFFFF;
}

// With stream set, dst must be aligned to 16 bytes, or the store faults.
template <bool stream> [[gnu::always_inline]] inline void store128(std::byte *dst, __m128i v)
{
    if constexpr (stream)
        _mm_stream_si128(reinterpret_cast<__m128i *>(dst), v);
    else
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), v);
}

// group must hold the same 16 bytes that indices points to: the flat test reads the one, the
// palette lookups the other.
template <bool stream>
[[gnu::always_inline]] inline void sixteenSse2(
    std::byte *dst, const std::uint8_t *indices, __m128i group, const std::uint32_t *palette)
{
    if (isFlat(group)) {
        const __m128i pixel = _mm_set1_epi32(static_cast<int>(palette[indices[0]]));
        for (int k = 0; k < 4; ++k)
            store128<stream>(dst + 16 * k, pixel);
        return;
    }
    for (int k = 0; k < 4; ++k) {
        const std::uint8_t *i = indices + 4 * k;
        store128<stream>(dst + 16 * k,
            _mm_setr_epi32(static_cast<int>(palette[i[0]]), static_cast<int>(palette[i[1]]),
                static_cast<int>(palette[i[2]]), static_cast<int>(palette[i[3]])));
    }
}

template <bool stream>
void opaqueSse2(
    std::byte *dst, const std::uint8_t *indices, std::size_t count, const std::uint32_t *palette)
{
    const std::uint8_t *const end = indices + count;
    // Each step moves dst by 64 bytes, so an alignment held on entry holds for every group. The
    // tail of up to 15 pixels uses ordinary stores.
    for (; end - indices >= 16; indices += 16, dst += 64)
        sixteenSse2<stream>(
            dst, indices, _mm_loadu_si128(reinterpret_cast<const __m128i *>(indices)), palette);
    for (; indices != end; ++indices, dst += 4)
        putOne(dst, indices, palette);
}

void writeSse2(std::byte *dst, const std::uint8_t *indices, std::size_t count,
    const std::uint32_t *palette, int transparentIndex, bool stream)
{
    if (transparentIndex < 0) {
        if (!stream) {
            opaqueSse2<false>(dst, indices, count, palette);
            return;
        }
        // For 100 pixels starting 8 bytes past a 16-byte boundary, head is 2; six groups then
        // stream 96 pixels and the last 2 are stored singly.
        const std::size_t head = pixelsBeforeAligned(dst, count, 16);
        writeScalar(dst, indices, head, palette, -1, false);
        opaqueSse2<true>(dst + 4 * head, indices + head, count - head, palette);
        // Streaming stores are weakly ordered. Without the fence, another thread could see a later
        // "row done" signal before the pixels.
        _mm_sfence();
        return;
    }
    const __m128i pattern = _mm_set1_epi8(static_cast<char>(transparentIndex));
    const std::uint8_t *const end = indices + count;
    for (; end - indices >= 16; indices += 16, dst += 64) {
        const __m128i group = _mm_loadu_si128(reinterpret_cast<const __m128i *>(indices));
        const unsigned clear = transparentMask(group, pattern);
        if (clear == 0xFFFF) [[likely]]
            continue;
        if (clear == 0) {
            // Rows with a transparent index use ordinary stores whatever stream says, so dst needs
            // no alignment and this branch no fence.
            sixteenSse2<false>(dst, indices, group, palette);
            continue;
        }
        // Visits only the set bits, clearing the lowest each time: clear 0xFFF5 gives opaque
        // 0x000A, so pixels 1 and 3 are written.
        for (unsigned opaque = ~clear & 0xFFFF; opaque != 0; opaque &= opaque - 1) {
            const auto i = unsigned(std::countr_zero(opaque));
            putOne(dst + 4 * i, indices + i, palette);
        }
    }
    writeScalar(dst, indices, std::size_t(end - indices), palette, transparentIndex, false);
}

// With stream set, dst must be aligned to 32 bytes. The target attribute allows AVX2 here whatever
// the build flags, so this code may run only on a CPU that has it.
template <bool stream>
[[gnu::target("avx2"), gnu::always_inline]] inline void store256(std::byte *dst, __m256i v)
{
    if constexpr (stream)
        _mm256_stream_si256(reinterpret_cast<__m256i *>(dst), v);
    else
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst), v);
}

// Uses only the low eight bytes of eightIndices. They are widened without sign, so index 200 stays
// 200 and reads the palette at byte 800.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i gatherEight(
    __m128i eightIndices, const std::uint32_t *palette)
{
    return _mm256_i32gather_epi32(
        reinterpret_cast<const int *>(palette), _mm256_cvtepu8_epi32(eightIndices), 4);
}

template <bool stream>
[[gnu::target("avx2"), gnu::always_inline]] inline void sixteenAvx2(
    std::byte *dst, const std::uint8_t *indices, __m128i group, const std::uint32_t *palette)
{
    if (isFlat(group)) {
        const __m256i pixel = _mm256_set1_epi32(static_cast<int>(palette[indices[0]]));
        store256<stream>(dst, pixel);
        store256<stream>(dst + 32, pixel);
        return;
    }
    store256<stream>(dst, gatherEight(group, palette));
    // The shift brings indices 8 to 15 into the low half, where gatherEight() looks.
    store256<stream>(dst + 32, gatherEight(_mm_srli_si128(group, 8), palette));
}

template <bool stream>
[[gnu::target("avx2")]] void opaqueAvx2(
    std::byte *dst, const std::uint8_t *indices, std::size_t count, const std::uint32_t *palette)
{
    const std::uint8_t *const end = indices + count;
    for (; end - indices >= 16; indices += 16, dst += 64)
        sixteenAvx2<stream>(
            dst, indices, _mm_loadu_si128(reinterpret_cast<const __m128i *>(indices)), palette);
    for (; indices != end; ++indices, dst += 4)
        putOne(dst, indices, palette);
}

// Eight pixels of which some are transparent (their index bytes 0xFF in
// clear, the low eight bytes): the opaque ones replace the canvas's.
[[gnu::target("avx2"), gnu::always_inline]] inline void blendEight(
    std::byte *dst, __m128i eightIndices, __m128i clear, const std::uint32_t *palette)
{
    // Sign extension turns 0xFF into a full 32-bit mask, so the blend keeps all four bytes of the
    // old pixel. Zero extension would keep just one of them.
    const __m256i keep = _mm256_cvtepi8_epi32(clear);
    const __m256i old = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(dst));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst),
        _mm256_blendv_epi8(gatherEight(eightIndices, palette), old, keep));
}

[[gnu::target("avx2")]] void writeAvx2(std::byte *dst, const std::uint8_t *indices,
    std::size_t count, const std::uint32_t *palette, int transparentIndex, bool stream)
{
    if (transparentIndex < 0) {
        if (!stream) {
            opaqueAvx2<false>(dst, indices, count, palette);
            return;
        }
        // The 32-byte stores need a 32-byte boundary here, where SSE2 needs 16.
        const std::size_t head = pixelsBeforeAligned(dst, count, 32);
        writeScalar(dst, indices, head, palette, -1, false);
        opaqueAvx2<true>(dst + 4 * head, indices + head, count - head, palette);
        _mm_sfence();
        return;
    }
    const __m128i pattern = _mm_set1_epi8(static_cast<char>(transparentIndex));
    const std::uint8_t *const end = indices + count;
    for (; end - indices >= 16; indices += 16, dst += 64) {
        const __m128i group = _mm_loadu_si128(reinterpret_cast<const __m128i *>(indices));
        const __m128i clearBytes = _mm_cmpeq_epi8(group, pattern);
        const auto clear = static_cast<unsigned>(_mm_movemask_epi8(clearBytes));
        if (clear == 0xFFFF) [[likely]]
            continue;
        if (clear == 0) {
            sixteenAvx2<false>(dst, indices, group, palette);
            continue;
        }
        // A half that is wholly transparent is skipped, which saves the gather and the canvas read
        // and write.
        if ((clear & 0xFF) != 0xFF)
            blendEight(dst, group, clearBytes, palette);
        if ((clear >> 8) != 0xFF) {
            blendEight(dst + 32, _mm_srli_si128(group, 8), _mm_srli_si128(clearBytes, 8), palette);
        }
    }
    writeScalar(dst, indices, std::size_t(end - indices), palette, transparentIndex, false);
}

bool hasAvx2()
{
    return __builtin_cpu_supports("avx2");
}

#endif

} // namespace

RowWriter rowWriterFor(RowWriterPath path)
{
#if QUORVEL_X86
    switch (path) {
    case RowWriterPath::Scalar:
        return writeScalar;
    case RowWriterPath::Sse2:
        return writeSse2;
    case RowWriterPath::Avx2:
        // The CPU is asked at run time, since running AVX2 code without support would stop the
        // program. SSE2 needs no such test: every x86-64 CPU has it.
        return hasAvx2() ? writeAvx2 : writeSse2;
    case RowWriterPath::Best:
        // Not AVX2: its gathers lost to SSE2's loads on every canvas size
        // measured (bench/, "each path forced"), by 20 to 50 %.
        return writeSse2;
    }
    // Reached only by a value that is none of the enumerators.
    return writeSse2;
#else
    (void)path;
    return writeScalar;
#endif
}

} // namespace quorvel::core
