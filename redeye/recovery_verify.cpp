// Pupil verification of a small picture box: the background that touches the box border is
// grown away, the remaining colours are split into six groups by an online k-means, and the
// reddest group and the darkest low-Cb group are each segmented, tested and shown to an eye
// model in turn.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "redeye/recovery.h"
#include "redeye/segmentation.h"

namespace {

// True when blocks of these lengths, taken one after the other, all fit in the pool now:
// each costs its length rounded up to 4 plus one offset word.
bool poolHolds(const StackPool* pool, std::initializer_list<uint64_t> lengths) {
    const int32_t free = RDE_PoolFreeBytes(pool);
    if (free < 0) return false;
    uint64_t need = 0;
    for (const uint64_t length : lengths) need += ((length + 3) & ~uint64_t{3}) + 4;
    return need <= static_cast<uint64_t>(free) + 4;
}

// Mean of a sum over n cells, 0 for none; truncating.
int32_t meanOf(int64_t sum, int64_t n) { return n > 0 ? static_cast<int32_t>(sum / n) : 0; }

// Fills the byte map with a per-pixel measure and averages it inside (label not 0) and
// outside the labelled cells. The map's byte keeps the low 8 bits of the measure.
template <typename Measure>
void fillMeasureMap(const PlanarPatch* patch, uint8_t* map, const LabelContext* labels, int32_t* meanIn,
                    int32_t* meanOut, Measure measure) {
    int64_t sumIn = 0, sumOut = 0, nIn = 0, nOut = 0;
    const int32_t w = patch->width, h = patch->height;
    const bool labelled = labels != nullptr && labels->map != nullptr && labels->width == w && labels->height == h;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const intptr_t i = static_cast<intptr_t>(y) * w + x;
            const int32_t v = measure(patch->planes[0][i], patch->planes[2][i]);
            map[i] = static_cast<uint8_t>(v & 0xFF);
            if (labelled && labels->map[i] != 0) {
                sumIn += v;
                ++nIn;
            } else {
                sumOut += v;
                ++nOut;
            }
        }
    }
    if (meanIn != nullptr) *meanIn = meanOf(sumIn, nIn);
    if (meanOut != nullptr) *meanOut = meanOf(sumOut, nOut);
}

void reject(RedEyeResult* result) {
    result->centreX = -1;
    result->centreY = -1;
    result->radius = 0;
    result->kind = 0;
}

// The blocks of one verification, given back in reverse order of taking.
class VerifyBlocks {
public:
    explicit VerifyBlocks(StackPool* pool) : pool_(pool) {}
    ~VerifyBlocks() {
        for (int32_t i = taken_ - 1; i >= 0; --i) RDE_PoolPop(pool_, blocks_[i]);
    }
    VerifyBlocks(const VerifyBlocks&) = delete;
    VerifyBlocks& operator=(const VerifyBlocks&) = delete;
    void* take(uint64_t length) {
        if (taken_ >= kMax || length > 0x7FFFFFFFu) return nullptr;
        void* block = RDE_PoolPush(pool_, static_cast<uint32_t>(length));
        if (block != nullptr) blocks_[taken_++] = block;
        return block;
    }

private:
    static constexpr int32_t kMax = 8;
    StackPool* pool_;
    void* blocks_[kMax] = {};
    int32_t taken_ = 0;
};

enum class Blob { Failed, Rejected, Scored };

// Steps a to e for one chosen group: the group's largest blob, grown over red pixels and
// split 4-connected, its measure contrast and its disc test. Scored leaves the result
// filled in box coordinates.
Blob examineGroup(StackPool* pool, const PlanarPatch& patch, uint8_t* mask, uint8_t* map,
                  const ClusterSample* samples, int32_t n, int32_t cluster, int32_t kind, RedEyeResult* result) {
    const int32_t w = patch.width, h = patch.height;
    const uint64_t cells = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    std::memset(mask, 0, cells);
    RDE_PaintCluster(mask, w, h, samples, n, cluster + 1);
    LabelContext ctx;
    if (RDE_LabelContextInit(pool, &ctx, 0, 0, w, h, w, h, 50) == nullptr) return Blob::Failed;
    // A painted group holds at least one sample, so no component means the labelling's
    // scratch did not fit; the growth's scratch is checked before it runs.
    if (RDE_LabelComponents(pool, &ctx, mask, 8, 255, 1) == 0 || !poolHolds(pool, {8192, cells})) {
        RDE_LabelContextFree(pool, &ctx);
        return Blob::Failed;
    }
    RDE_KeepLargestComponent(&ctx);
    RDE_GrowRedComponents(pool, &ctx, &patch, 8, 16, w, static_cast<int32_t>(cells));
    RDE_RelabelComponents(pool, &ctx, 4);
    result->kind = kind;
    int32_t meanIn = 0, meanOut = 0;
    if (kind == 2) {
        RDE_RelativeRednessMap(pool, &patch, map, &ctx, &meanIn, &meanOut);
    } else {
        RDE_LumaRedMap(pool, &patch, map, &ctx, &meanIn, &meanOut);
    }
    int32_t score = 0;
    if (ctx.count > 0) {
        RDE_FillPupilRegion(mask, map, &ctx, 0, result);
        const int32_t step = kind == 2 ? 10 : 20;
        if (meanIn >= meanOut + step) score = RDE_CheckPupilDisc(&patch, pool, &ctx, mask, map, 320, result);
    }
    RDE_LabelContextFree(pool, &ctx);
    return score > 0 ? Blob::Scored : Blob::Rejected;
}

}  // namespace

extern "C" void RDE_RelativeRednessMap(StackPool* pool, const PlanarPatch* patch, uint8_t* map,
                                       const LabelContext* labels, int32_t* meanIn, int32_t* meanOut) {
    const RecipTables* t = rde::recip(pool);
    if (t == nullptr || patch == nullptr || map == nullptr) return;
    fillMeasureMap(patch, map, labels, meanIn, meanOut, [t](int32_t y, int32_t cr) {
        // Only the top is limited: dark pixels of low Cr go below 0 and wrap in the byte.
        return std::min(((t->q22[y] * (cr - 128)) >> 15) + 128, 255);
    });
}

extern "C" void RDE_LumaRedMap(StackPool*, const PlanarPatch* patch, uint8_t* map, const LabelContext* labels,
                               int32_t* meanIn, int32_t* meanOut) {
    if (patch == nullptr || map == nullptr) return;
    fillMeasureMap(patch, map, labels, meanIn, meanOut, [](int32_t y, int32_t cr) { return (y + cr) / 2; });
}

extern "C" void RDE_KeepLargestComponent(LabelContext* labels) {
    if (labels == nullptr || labels->components == nullptr) return;
    int32_t best = -1, bestArea = 0;
    for (int32_t i = 0; i < labels->count; ++i) {
        if (labels->components[i].area > bestArea) {
            best = i;
            bestArea = labels->components[i].area;
        }
    }
    for (int32_t i = 0; i < labels->count; ++i) {
        if (i != best) labels->components[i].label = -1;
    }
    if (best < 0 || labels->map == nullptr) return;
    const int16_t keep = static_cast<int16_t>(labels->components[best].label + 1);
    const intptr_t cells = static_cast<intptr_t>(labels->width) * labels->height;
    for (intptr_t i = 0; i < cells; ++i) {
        if (labels->map[i] != 0 && labels->map[i] != keep) labels->map[i] = 0;
    }
}

extern "C" int32_t RDE_ForegroundMask(StackPool* pool, const PlanarPatch* patch, uint8_t* mask) {
    if (pool == nullptr || patch == nullptr || mask == nullptr || patch->width <= 0 || patch->height <= 0) {
        return RDE_ERR_INVALID_ARG;
    }
    const int32_t w = patch->width, h = patch->height;
    const int64_t cells = static_cast<int64_t>(w) * h;
    if (cells + 2 > 0x1FFFFFFF) return RDE_ERR_INVALID_ARG;
    std::memset(mask, 0, static_cast<size_t>(cells));
    std::memset(mask, 255, static_cast<size_t>(w));
    std::memset(mask + (cells - w), 255, static_cast<size_t>(w));
    for (int32_t y = 0; y < h; ++y) {
        mask[static_cast<intptr_t>(y) * w] = 255;
        mask[static_cast<intptr_t>(y) * w + w - 1] = 255;
    }
    LabelContext ctx;
    if (RDE_LabelContextInit(pool, &ctx, 0, 0, w, h, w, h, 50) == nullptr) return RDE_ERR_WORK_MEMORY;
    const int32_t maxArea = static_cast<int32_t>(cells + 2);
    // The border always makes a component: none means the labelling's scratch did not fit.
    if (RDE_LabelComponents(pool, &ctx, mask, 4, 255, 1) == 0 ||
        !poolHolds(pool, {4 * static_cast<uint64_t>(maxArea)})) {
        RDE_LabelContextFree(pool, &ctx);
        return RDE_ERR_WORK_MEMORY;
    }
    RDE_KeepLargestComponent(&ctx);
    RDE_GrowBackground(pool, &ctx, patch, 5, 7, w + 2, maxArea);
    for (int64_t i = 0; i < cells; ++i) mask[i] = ctx.map[i] == 0 ? 255 : 0;
    RDE_LabelContextFree(pool, &ctx);
    return 0;
}

extern "C" void RDE_PaintCluster(uint8_t* mask, int32_t width, int32_t height, const ClusterSample* samples,
                                 int32_t n, int32_t clusterId) {
    if (mask == nullptr || samples == nullptr) return;
    for (int32_t j = 0; j < n; ++j) {
        const ClusterSample& s = samples[j];
        if (s.cluster != clusterId || s.x < 0 || s.y < 0 || s.x >= width || s.y >= height) continue;
        mask[static_cast<intptr_t>(s.y) * width + s.x] = 255;
    }
}

extern "C" void RDE_ClusterColours(int32_t, int32_t maxPasses, int32_t k, int32_t n, int32_t,
                                   ClusterSample* samples, ColourCluster* clusters) {
    if (samples == nullptr || clusters == nullptr || k <= 0) return;
    if (n < 0) n = 0;
    for (int32_t i = 0; i < k; ++i) {
        ColourCluster& c = clusters[i];
        std::memset(&c, 0, sizeof(c));
        c.id = i + 1;
        // With fewer samples than clusters the remaining clusters stay empty: no member,
        // zero means, and no sample is ever measured against them.
        if (i >= n) continue;
        c.members = 1;
        for (int f = 0; f < 4; ++f) c.mean[f] = c.sum[f] = samples[i].feature[f];
        samples[i].cluster = i + 1;
        samples[i].distance = 0;
    }
    int32_t passes = 0;
    bool changed;
    do {
        changed = false;
        for (int32_t j = k; j < n; ++j) {
            ClusterSample& s = samples[j];
            int32_t best = 1048576, chosen = -1;
            for (int32_t i = 0; i < k; ++i) {
                if (clusters[i].members == 0) continue;
                int32_t d = 0;
                for (int f = 0; f < 4; ++f) {
                    const int32_t e = clusters[i].mean[f] - s.feature[f];
                    d += e * e;
                }
                if (d < best) {
                    best = d;
                    chosen = i;
                }
            }
            if (chosen < 0) continue;
            s.distance = best;
            ColourCluster& to = clusters[chosen];
            if (s.cluster == to.id) continue;
            const int32_t old = s.cluster;
            s.cluster = to.id;
            ++to.members;
            for (int f = 0; f < 4; ++f) {
                to.sum[f] += s.feature[f];
                to.mean[f] = to.sum[f] / to.members;
            }
            if (old >= 1 && old <= k) {
                ColourCluster& from = clusters[old - 1];
                --from.members;
                for (int f = 0; f < 4; ++f) {
                    from.sum[f] -= s.feature[f];
                    from.mean[f] = from.members != 0 ? from.sum[f] / from.members : from.sum[f];
                }
            }
            changed = true;
        }
        ++passes;
    } while (passes < maxPasses && changed);
}

extern "C" void RDE_ChooseClusters(const ColourCluster* clusters, int32_t k, int32_t choice[3]) {
    if (clusters == nullptr || choice == nullptr) return;
    choice[2] = -1;
    int32_t bestCb = -15, bestY = 5, bestRr = 138, bestBb = 120;
    int64_t sumRr = 0;
    int32_t counted = 0;
    bool red = false;
    for (int32_t i = 0; i < k; ++i) {
        const ColourCluster& c = clusters[i];
        if (c.members <= 0) continue;  // a cluster that never got a sample
        const int32_t y = c.mean[0];
        const int32_t cb = c.mean[1] / 2 - 128, cr = c.mean[2] / 2 - 128;
        const int32_t rr = cr * 128 / (y + 1) + 128;
        const int32_t bb = cb * 128 / (y + 1) + 128;
        sumRr += rr;
        ++counted;
        if (cb <= bestCb && y >= bestY) {
            choice[1] = i;
            bestCb = cb;
            bestY = y;
        }
        if (y > 32 && rr > bestRr) {
            choice[0] = i;
            red = true;
            bestRr = rr;
            bestBb = bb;
        }
    }
    // The red group must be redder than the groups' mean and than 1.2 times its blueness.
    if (red && (bestRr <= sumRr / counted || 5 * bestRr <= 6 * bestBb)) choice[0] = -1;
}

extern "C" int32_t RDE_VerifyPupil(StackPool* pool, const VerifierSet* verifiers, const RedEyeImage* image,
                                   const int16_t topLeft[2], const int16_t bottomRight[2], RedEyeResult* result) {
    if (verifiers == nullptr || (verifiers->flags & 3) != 3) return RDE_ERR_INVALID_ARG;
    if (pool == nullptr || image == nullptr || topLeft == nullptr || bottomRight == nullptr || result == nullptr) {
        return RDE_ERR_INVALID_ARG;
    }
    const FaceRect box{topLeft[0], topLeft[1], bottomRight[0], bottomRight[1]};
    const int32_t w = box.right - box.left + 1, h = box.bottom - box.top + 1;
    reject(result);
    if (w <= 0 || h <= 0) return 0;
    const uint64_t cells = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);

    // Every take is checked: a box of 129 x 129 needs about 416,000 bytes, more than the
    // smallest working buffer holds, and then the box is simply not verified.
    VerifyBlocks blocks(pool);
    uint8_t* planes[3];
    for (auto& plane : planes) plane = static_cast<uint8_t*>(blocks.take(cells));
    auto* mask = static_cast<uint8_t*>(blocks.take(cells));
    auto* map = static_cast<uint8_t*>(blocks.take(cells));
    if (planes[0] == nullptr || planes[1] == nullptr || planes[2] == nullptr || mask == nullptr || map == nullptr) {
        return 0;
    }
    // The full-resolution copy of the box; at column 0 the copy takes the pair's own chroma
    // in place of the pair before it.
    if (RDE_DownscaleToPlanes(image, 1, planes[0], planes[1], planes[2], &box) != 0) return 0;
    PlanarPatch patch;
    std::memset(&patch, 0, sizeof(patch));
    patch.width = w;
    patch.height = h;
    patch.format = RDE_FORMAT_PLANAR;
    for (int p = 0; p < 3; ++p) {
        patch.pitches[p] = w;
        patch.planes[p] = planes[p];
    }
    if (RDE_ForegroundMask(pool, &patch, mask) != 0) return 0;

    auto* samples = static_cast<ClusterSample*>(blocks.take(cells * sizeof(ClusterSample)));
    auto* clusters = static_cast<ColourCluster*>(blocks.take(RDE_COLOUR_CLUSTERS * sizeof(ColourCluster)));
    if (samples == nullptr || clusters == nullptr) return 0;
    int32_t n = 0;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const intptr_t i = static_cast<intptr_t>(y) * w + x;
            if (mask[i] != 255) continue;
            ClusterSample& s = samples[n++];
            s.cluster = -1;
            s.distance = 0;
            s.x = static_cast<int16_t>(x);
            s.y = static_cast<int16_t>(y);
            s.feature[0] = planes[0][i];
            s.feature[1] = static_cast<uint16_t>(2 * planes[1][i]);
            s.feature[2] = static_cast<uint16_t>(2 * planes[2][i]);
            s.feature[3] = 0;
        }
    }
    if (n == 0) return 0;  // every pixel belongs to the background
    RDE_ClusterColours(1, RDE_CLUSTER_PASSES, RDE_COLOUR_CLUSTERS, n, 100000, samples, clusters);
    int32_t choice[3] = {-1, -1, -1};
    RDE_ChooseClusters(clusters, RDE_COLOUR_CLUSTERS, choice);

    for (int32_t k = 0; k < 2; ++k) {
        if (choice[k] < 0) continue;
        const int32_t kind = k == 0 ? 2 : 3;
        const Blob blob = examineGroup(pool, patch, mask, map, samples, n, choice[k], kind, result);
        if (blob == Blob::Failed) {
            reject(result);
            return 0;
        }
        if (blob != Blob::Scored) continue;
        result->centreX += box.left;
        result->centreY += box.top;
        int32_t answer = kind == 2 ? rde::verifyA(pool, verifiers->modelA, image, result)
                                   : rde::verifyB(pool, verifiers->modelB, image, result);
        if (answer <= 0 && (verifiers->flags & 4) != 0) {
            const int32_t radius = result->radius;
            result->radius = 2 * radius;
            answer = rde::verifyB(pool, verifiers->modelC, image, result);
            result->radius = radius;
        }
        if (answer > 0) return 1;
    }
    reject(result);
    return 0;
}
