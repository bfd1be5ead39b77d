// Skin masks: clear the cells of the half-size search mask whose chroma does not look like
// skin, sparing the groups of four cells that start on a face label.
#include "track/kernels.h"

namespace ftk {
namespace {

template <class Rule>
void walkMask(const ImageHeader* u, const ImageHeader* v, ImageHeader* mask, Rule isSkin) {
    const int32_t width = mask->width;
    for (int32_t r = 0; r < mask->height; ++r) {
        const uint8_t* ur = u->data + static_cast<intptr_t>(r) * u->pitch;
        const uint8_t* vr = v->data + static_cast<intptr_t>(r) * v->pitch;
        uint8_t* mr = mask->data + static_cast<intptr_t>(r) * mask->pitch;
        int32_t j = 0;
        for (; j + 3 < width; j += 4) {
            if (mr[j] >= 2) continue;  // a face label at the group's start keeps the group
            for (int32_t k = j; k < j + 4; ++k) {
                if (!isSkin(ur[k], vr[k])) mr[k] = 0;
            }
        }
        // Cells after the last whole group are not searched.
        for (; j < width; ++j) mr[j] = 0;
    }
}

}  // namespace

void skinMaskStrict(const ImageHeader* u, const ImageHeader* v, ImageHeader* mask, int32_t bound) {
    walkMask(u, v, mask, [bound](int32_t U, int32_t V) { return skinStrict(U, V, bound); });
}

void skinMaskLoose(const ImageHeader* u, const ImageHeader* v, ImageHeader* mask) {
    walkMask(u, v, mask, [](int32_t U, int32_t V) { return skinLoose(U, V); });
}

}  // namespace ftk
