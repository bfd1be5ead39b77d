// Multi-scale scan of the upright cascade and the grouping of its hits.
#include <cstring>

#include "landmarks/upright_cascade.h"

namespace {

struct ClassSum {
    int64_t x, y, w, h, score;
    int32_t count;
};

// True when group j encloses group i after widening by a fifth and outweighs it.
bool enclosedBy(const UprightGroup& gi, const UprightGroup& gj) {
    const int32_t dx = static_cast<int32_t>(0.2 * gj.width + 0.5);
    const int32_t dy = static_cast<int32_t>(0.2 * gj.height + 0.5);
    const bool inside = gj.x - dx <= gi.x && gj.y - dy <= gi.y && gi.x + gi.width <= gj.x + gj.width + dx &&
                        gi.y + gi.height <= gj.y + gj.height + dy;
    const int32_t bar = gi.neighbours > 3 ? gi.neighbours : 3;
    return inside && (gj.neighbours > bar || gi.neighbours < 3);
}

// Groups the hits into result; false when memory ran out (result then stays as it is).
bool groupHits(MemHandle mem, Sequence* hits, BlockStore* child, Sequence* result, int32_t minNeighbours) {
    Sequence* labels = nullptr;
    const int32_t classes = VIS_PartitionSequence(mem, hits, child, &labels, LOC_SimilarRects, nullptr, 0);
    if (classes <= 0 || labels == nullptr) return false;
    auto* sums = static_cast<ClassSum*>(VIS_AllocZeroed(static_cast<uint32_t>(classes) * sizeof(ClassSum), mem));
    if (sums == nullptr) return false;
    for (int32_t i = 0; i < hits->total; ++i) {
        const auto* h = static_cast<const VisEyeHit*>(VIS_GetSequenceItem(hits, i, nullptr));
        const auto* l = static_cast<const int32_t*>(VIS_GetSequenceItem(labels, i, nullptr));
        if (h == nullptr || l == nullptr || *l < 0 || *l >= classes) continue;
        ClassSum& s = sums[*l];
        s.x += h->x;
        s.y += h->y;
        s.w += h->width;
        s.h += h->height;
        s.score += h->n;
        s.count += 1;
    }
    int32_t most = 0;
    for (int32_t k = 0; k < classes; ++k) most = sums[k].count > most ? sums[k].count : most;

    Sequence* groups = VIS_CreateSequence(0, sizeof(Sequence), sizeof(UprightGroup), child, mem);
    bool ok = groups != nullptr;
    for (int32_t k = 0; ok && k < classes; ++k) {
        const ClassSum& s = sums[k];
        if (s.count != most || s.count < minNeighbours) continue;
        UprightGroup g;
        std::memset(&g, 0, sizeof g);
        const int64_t two = 2 * static_cast<int64_t>(s.count);
        g.x = static_cast<int32_t>((2 * s.x + s.count) / two);
        g.y = static_cast<int32_t>((2 * s.y + s.count) / two);
        g.width = static_cast<int32_t>((2 * s.w + s.count) / two);
        g.height = static_cast<int32_t>((2 * s.h + s.count) / two);
        g.neighbours = s.count;
        g.score = static_cast<int32_t>(s.score / s.count);
        ok = VIS_PushSequence(groups, &g, mem) != nullptr;
    }
    VIS_Free(&sums, mem);
    if (!ok) return false;
    for (int32_t i = 0; i < groups->total; ++i) {
        const auto* gi = static_cast<const UprightGroup*>(VIS_GetSequenceItem(groups, i, nullptr));
        bool keep = true;
        for (int32_t j = 0; keep && j < groups->total; ++j) {
            if (j == i) continue;
            const auto* gj = static_cast<const UprightGroup*>(VIS_GetSequenceItem(groups, j, nullptr));
            if (enclosedBy(*gi, *gj)) keep = false;
        }
        if (keep && VIS_PushSequence(result, gi, mem) == nullptr) return false;
    }
    return true;
}

}  // namespace

extern "C" Sequence* LOC_DetectUprightObjects(const ImageHeader* image, UprightRectCascade* cascade,
                                              BlockStore* store, MemHandle mem, int32_t minNeighbours) {
    if (image == nullptr || cascade == nullptr || store == nullptr) return nullptr;
    Sequence* result = VIS_CreateSequence(0, sizeof(Sequence), sizeof(UprightGroup), store, mem);
    if (result == nullptr) return nullptr;
    const int32_t w = image->width, h = image->height;
    if (w < 1 || h < 1) return result;

    const ImageSize isize = VIS_SetPair(w + 1, h + 1);
    ImageHeader* sum = VIS_CreateImageHeap(isize, VIS_DEPTH_32S, 1, mem);
    ImageHeader* sqsum = VIS_CreateImageHeap(isize, VIS_DEPTH_32S, 1, mem);
    BlockStore* child = VIS_CreateChildBlockStore(store, mem);
    Sequence* hits = nullptr;
    if (child != nullptr) {
        hits = minNeighbours > 0 ? VIS_CreateSequence(0, sizeof(Sequence), sizeof(VisEyeHit), child, mem) : result;
    }
    if (sum != nullptr && sqsum != nullptr && hits != nullptr) {
        VIS_Integral(image, sum, sqsum);
        LOC_BindUprightCascade(cascade, sum, sqsum);
        double scales[16];
        const int32_t count = LOC_UprightScales(cascade->scaleCount, scales);
        const int32_t W = cascade->windowWidth, H = cascade->windowHeight;
        bool full = false;
        for (int32_t k = 0; k < count && !full; ++k) {
            const double s = scales[k];
            const int32_t step = static_cast<int32_t>((s > 2.0 ? s : 2.0) * 1024);
            const int32_t ww = static_cast<int32_t>(W * s + 0.5);
            const int32_t wh = static_cast<int32_t>(H * s + 0.5);
            const int32_t rows = ((h - wh) * 1024 - step / 2) / step;
            const int32_t cols = ((w - ww) * 1024 - step / 2) / step;
            if (rows <= 0 || cols <= 0) continue;
            LOC_SetUprightWindowScale(cascade, s);
            // Feature reads never leave the integral image, whatever the model's rounding.
            const int32_t maxX = w - cascade->extentX[k];
            const int32_t maxY = h - cascade->extentY[k];
            for (int32_t r = 0; r < rows && !full; ++r) {
                const int32_t y = (r * step + 512) >> 10;
                if (y > maxY || y + wh > h) break;
                int32_t c = 0;
                while (c < cols) {
                    const int32_t x = (c * step + 512) >> 10;
                    if (x > maxX || x + ww > w) break;
                    int32_t score = 0;
                    const int32_t res = LOC_RunUprightCascade(cascade, x, y, k, &score);
                    if (res == 1) {
                        uint8_t element[sizeof(UprightGroup)];
                        std::memset(element, 0, sizeof element);
                        const VisEyeHit hit = VIS_MakeEyeHit(x, y, ww, wh, score);
                        std::memcpy(element, &hit, sizeof hit);
                        if (VIS_PushSequence(hits, element, mem) == nullptr) {
                            full = true;
                            break;
                        }
                    }
                    c += res < 0 ? 1 : 2;
                }
            }
        }
        if (minNeighbours > 0 && hits->total > 0) {
            if (!groupHits(mem, hits, child, result, minNeighbours)) VIS_ClearSequence(result);
        }
    }
    VIS_ReleaseBlockStore(&child, mem);
    VIS_ReleaseImage(&sum, mem);
    VIS_ReleaseImage(&sqsum, mem);
    return result;
}
