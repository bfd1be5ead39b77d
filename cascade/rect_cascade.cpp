// Rectangle-feature cascades: loader and release.
#include <cstring>

#include "cascade/arith.h"
#include "cascade/cascade.h"
#include "cascade/rect_layout.h"
#include "cascade/stream.h"

namespace {

using cas::readInt32;

// One slot for each allocation the loader makes, so that fail can hand all of them back; a further
// allocation needs a larger count and its own slot.
constexpr int kBlocks = 8;

// Stage pointer tables of all stages live in one block hung on stage 0, so that
// release frees them whatever the current stage count.
struct PointerBlock {
    int32_t** bound;    // stages x 4 x scale count
    uint32_t** packed;  // stages x 4
};

}  // namespace

// Builds the cascade in two passes over the stream, the first to size the shared blocks and the
// second to fill them. The bin tables are not copied: they stay in the model stream, which must
// outlive the cascade. With a parent, the second-group tables are borrowed through the parent's
// stages, so the parent needs at least as many stages, with matching second-group features, and
// the memory its tables lie in must live on too.
extern "C" RectCascade* CAS_LoadRectCascade(MemHandle mem, RectCascade* parent, const void* model,
                                            int32_t scaleCount) {
    if (model == nullptr || scaleCount < 1) return nullptr;
    const uint8_t* stream = static_cast<const uint8_t*>(model);
    const int32_t stageCount = readInt32(stream + 4);
    if (stageCount < 1) return nullptr;

    void* blocks[kBlocks] = {};
    // Slots that were not filled yet are passed on as null.
    auto fail = [&]() -> RectCascade* {
        for (void* b : blocks) MemFree(mem, b);
        return nullptr;
    };

    auto* c = static_cast<RectCascade*>(MemAlloc(mem, sizeof(RectCascade)));
    if (c == nullptr) return fail();
    blocks[0] = c;
    // Zeroing leaves the array descriptions and corner pointers empty; they are filled later by
    // binding and by setting the window scale.
    MemSet(c, 0, sizeof(RectCascade));
    c->stageCount = stageCount;
    c->scaleCount = scaleCount;
    c->windowWidth = readInt32(stream + 8);
    c->windowHeight = readInt32(stream + 12);

    c->areas = static_cast<int32_t*>(MemAlloc(mem, static_cast<uint32_t>(scaleCount) * 4u));
    if (c->areas == nullptr) return fail();
    blocks[1] = c->areas;
    double s = 1.0;
    for (int32_t i = 0; i < scaleCount; ++i) {
        // Filled from the back, because s grows from 1.0 while index 0 stands for the largest
        // scale. The width serves for both sides, as it does in binding.
        c->areas[scaleCount - 1 - i] = cas::innerArea(c->windowWidth, c->windowWidth, s);
        s *= 1.2;
    }

    const uint32_t stageBytes = static_cast<uint32_t>(stageCount) * sizeof(RectStage);
    c->stages = static_cast<RectStage*>(MemAlloc(mem, stageBytes));
    if (c->stages == nullptr) return fail();
    blocks[2] = c->stages;
    MemSet(c->stages, 0, stageBytes);

    // First pass: heads, the feature total F and the bound-word total T.
    const uint8_t* p = stream + cas::kRectHeaderBytes;
    uint32_t features = 0;
    uint32_t words = 0;
    for (int32_t i = 0; i < stageCount; ++i) {
        RectStage& st = c->stages[i];
        st.featureCount = readInt32(p);
        for (int32_t k = 0; k < CAS_RECT_KIND_COUNT; ++k) st.kindCounts[k] = readInt32(p + 4 + 4 * k);
        st.threshold = readInt32(p + 48);
        p += cas::kRectStageHeadBytes;
        features += static_cast<uint32_t>(st.featureCount);
        // Needs the kind counts read just above. The total covers one orientation at one scale.
        words += static_cast<uint32_t>(cas::stageBoundWords(st));
        int32_t firstGroup = 0;
        for (int32_t k = 0; k < CAS_RECT_KIND_COUNT; ++k) {
            p += st.kindCounts[k] * cas::rectRecordBytes(k + 1);
            if (cas::rectFirstGroup(k + 1)) firstGroup += st.kindCounts[k];
        }
        p += 2 * CAS_BIN_COUNT * firstGroup;
        // A stream loaded with a parent carries no second-group tables, so skipping them here
        // would put p in the wrong place for the next stage.
        if (parent == nullptr) p += 2 * CAS_BIN_COUNT * (st.featureCount - firstGroup);
    }

    // A total of zero is raised to one so that no block is requested with zero bytes.
    const uint32_t f = features > 0 ? features : 1u;
    const uint32_t t = words > 0 ? words : 1u;
    auto* geometry = static_cast<RectSlot*>(MemAlloc(mem, 24u * f));
    if (geometry == nullptr) return fail();
    blocks[3] = geometry;
    auto* weak = static_cast<WeakParams*>(MemAlloc(mem, 8u * f));
    if (weak == nullptr) return fail();
    blocks[4] = weak;
    // One 32-bit word per feature for each of the four orientations.
    auto* packed = static_cast<uint32_t*>(MemAlloc(mem, 16u * f));
    if (packed == nullptr) return fail();
    blocks[5] = packed;
    // Four bytes a word, four orientations, scaleCount scales and t words in each run.
    auto* bound = static_cast<int32_t*>(MemAlloc(mem, 16u * static_cast<uint32_t>(scaleCount) * t));
    if (bound == nullptr) return fail();
    blocks[6] = bound;
    const uint32_t boundSlots = static_cast<uint32_t>(stageCount) * 4u * static_cast<uint32_t>(scaleCount);
    const uint32_t packedSlots = static_cast<uint32_t>(stageCount) * 4u;
    void* pointerBlock = MemAlloc(mem, (boundSlots + packedSlots) * sizeof(void*));
    if (pointerBlock == nullptr) return fail();
    blocks[7] = pointerBlock;
    PointerBlock pb{static_cast<int32_t**>(pointerBlock),
                    reinterpret_cast<uint32_t**>(static_cast<int32_t**>(pointerBlock) + boundSlots)};

    // Second pass: place every stage in the blocks and copy geometry and weak pairs.
    p = stream + cas::kRectHeaderBytes;
    uint32_t featuresBefore = 0;
    uint32_t wordsBefore = 0;
    for (int32_t i = 0; i < stageCount; ++i) {
        RectStage& st = c->stages[i];
        const uint32_t n = static_cast<uint32_t>(st.featureCount);
        st.weak = weak + featuresBefore;
        st.geometry = geometry + 3u * featuresBefore;
        for (uint32_t o = 0; o < 4; ++o) {
            int32_t** tables = pb.bound + (static_cast<uint32_t>(i) * 4u + o) * static_cast<uint32_t>(scaleCount);
            for (int32_t k = 0; k < scaleCount; ++k) {
                // The block is ordered by orientation, then scale, then stage. With scaleCount =
                // 3, t = 100 and 20 words before this stage, o = 1 and k = 2 start at (1 * 3 + 2)
                // * 100 + 20 = 520.
                tables[k] = bound + (o * static_cast<uint32_t>(scaleCount) + static_cast<uint32_t>(k)) * t + wordsBefore;
            }
            st.bound[o] = tables;
            // Binding reaches the words through this slot, hence the double indirection in
            // st.packed.
            uint32_t** slot = pb.packed + static_cast<uint32_t>(i) * 4u + o;
            *slot = packed + o * f + featuresBefore;
            st.packed[o] = slot;
        }
        p += cas::kRectStageHeadBytes;
        uint32_t j = 0;
        int32_t firstGroup = 0;
        for (int32_t k = 0; k < CAS_RECT_KIND_COUNT; ++k) {
            const int32_t nw = cas::rectWords(k + 1);
            if (cas::rectFirstGroup(k + 1)) firstGroup += st.kindCounts[k];
            for (int32_t m = 0; m < st.kindCounts[k]; ++m, ++j) {
                RectSlot* slots = st.geometry + 3u * j;
                for (int32_t w = 0; w < 3; ++w) {
                    // Kinds with fewer than three rectangles keep zeros in the remaining slots;
                    // upright reads the first two slots whatever the kind.
                    std::memset(&slots[w], 0, sizeof(RectSlot));
                    if (w < nw) std::memcpy(&slots[w].rect, p + 4 * w, 4);
                }
                p += 4 * nw;
                // The bias is kept already subtracted from 8192: a stream value of 1000 is stored
                // as 7192. The subtraction wraps, so extreme values do not overflow a signed
                // integer.
                st.weak[j].bias = cas::wrapSub(8192, readInt32(p));
                st.weak[j].gain = readInt32(p + 4);
                p += 8;
            }
        }
        st.firstTables = reinterpret_cast<const int16_t*>(p);
        p += 2 * CAS_BIN_COUNT * firstGroup;
        if (parent == nullptr) {
            st.secondTables = reinterpret_cast<const int16_t*>(p);
            p += 2 * CAS_BIN_COUNT * (st.featureCount - firstGroup);
        } else {
            st.secondTables = parent->stages[i].secondTables;
        }
        // Both running totals move only after the stage is placed, since its pointers are computed
        // from the amounts before it.
        featuresBefore += n;
        wordsBefore += static_cast<uint32_t>(cas::stageBoundWords(st));
    }
    return c;
}

// Finds the shared blocks through stage 0, whose pointers are the starts of those blocks. Weak
// pairs, packed words and bound offsets are left alone when inRange places them in the given
// range. The model stream and borrowed tables are not freed, and the caller's pointer keeps its
// old value, so it must not be used afterwards.
extern "C" void CAS_ReleaseRectCascade(RectCascade** cascade, int32_t /*unused*/, MemHandle mem,
                                       int32_t rangeSize, const void* rangeBase) {
    if (cascade == nullptr || *cascade == nullptr) return;
    RectCascade* c = *cascade;
    if (c->stages != nullptr) {
        const RectStage& s0 = c->stages[0];
        void* weak = s0.weak;
        // These addresses are read before any release, because they are stored in the pointer
        // block that is freed below.
        void* packed = s0.packed[0] != nullptr ? *s0.packed[0] : nullptr;
        void* bound = s0.bound[0] != nullptr ? s0.bound[0][0] : nullptr;
        if (!cas::inRange(weak, rangeBase, rangeSize)) MemFree(mem, weak);
        if (!cas::inRange(packed, rangeBase, rangeSize)) MemFree(mem, packed);
        if (!cas::inRange(bound, rangeBase, rangeSize)) MemFree(mem, bound);
        MemFree(mem, s0.geometry);
        // This is the start of the pointer block, so the packed slots go with it and need no
        // release of their own.
        MemFree(mem, s0.bound[0]);
        MemFree(mem, c->stages);
    }
    MemFree(mem, c->areas);
    MemFree(mem, c);
}
