// Dark-scene enhancement: the logarithmic stretch between a luma image's darkest and
// brightest value, and the fixed brightening curve of the dark retries.
#include <algorithm>

#include "track/tracker.h"

namespace ftk {

// floor(ln(1 + i) x 2^20).
const int32_t LogTable[256] = {
    0, 726817, 1151978, 1453634, 1687617, 1878795, 2040434, 2180452,
    2303956, 2414435, 2514375, 2605613, 2689544, 2767252, 2839596, 2907269,
    2970839, 3030774, 3087468, 3141252, 3192413, 3241192, 3287803, 3332430,
    3375235, 3416361, 3455935, 3494069, 3530865, 3566413, 3600796, 3634087,
    3666353, 3697657, 3728052, 3757591, 3786321, 3814285, 3841522, 3868070,
    3893962, 3919230, 3943904, 3968010, 3991574, 4014621, 4037172, 4059248,
    4080869, 4102053, 4122817, 4143179, 4163152, 4182752, 4201993, 4220887,
    4239446, 4257683, 4275607, 4293231, 4310563, 4327614, 4344391, 4360904,
    4377162, 4393171, 4408939, 4424474, 4439782, 4454870, 4469743, 4484409,
    4498872, 4513139, 4527214, 4541103, 4554810, 4568340, 4581698, 4594887,
    4607913, 4620780, 4633490, 4646048, 4658457, 4670721, 4682844, 4694827,
    4706676, 4718392, 4729979, 4741438, 4752775, 4763989, 4775086, 4786065,
    4796932, 4807686, 4818332, 4828870, 4839304, 4849635, 4859865, 4869996,
    4880031, 4889970, 4899816, 4909570, 4919234, 4928810, 4938300, 4947704,
    4957025, 4966264, 4975421, 4984500, 4993501, 5002425, 5011274, 5020048,
    5028750, 5037381, 5045941, 5054431, 5062853, 5071209, 5079498, 5087722,
    5095882, 5103979, 5112014, 5119988, 5127902, 5135757, 5143553, 5151292,
    5158973, 5166599, 5174170, 5181687, 5189150, 5196561, 5203919, 5211226,
    5218483, 5225690, 5232847, 5239956, 5247018, 5254031, 5260999, 5267920,
    5274796, 5281627, 5288414, 5295157, 5301858, 5308515, 5315131, 5321705,
    5328238, 5334731, 5341184, 5347597, 5353971, 5360307, 5366605, 5372865,
    5379088, 5385274, 5391425, 5397539, 5403617, 5409661, 5415670, 5421645,
    5427586, 5433493, 5439368, 5445209, 5451019, 5456796, 5462542, 5468256,
    5473939, 5479592, 5485214, 5490807, 5496370, 5501903, 5507407, 5512883,
    5518330, 5523749, 5529140, 5534504, 5539840, 5545149, 5550432, 5555688,
    5560918, 5566122, 5571300, 5576452, 5581580, 5586683, 5591760, 5596814,
    5601843, 5606848, 5611829, 5616787, 5621722, 5626633, 5631522, 5636387,
    5641231, 5646052, 5650851, 5655628, 5660383, 5665117, 5669830, 5674522,
    5679192, 5683842, 5688472, 5693081, 5697670, 5702239, 5706788, 5711318,
    5715828, 5720318, 5724790, 5729242, 5733676, 5738091, 5742488, 5746866,
    5751226, 5755568, 5759892, 5764198, 5768487, 5772758, 5777012, 5781249,
    5785468, 5789671, 5793857, 5798026, 5802179, 5806315, 5810435, 5814539,
};

const uint8_t BrighteningTable[256] = {
    0,   8,   17,  24,  32,  38,  45,  51,  57,  62,  67,  72,  76,  80,  84,  88,
    92,  95,  98,  101, 104, 107, 110, 112, 115, 117, 119, 121, 123, 125, 127, 129,
    130, 132, 133, 135, 136, 138, 139, 140, 142, 143, 144, 145, 146, 147, 148, 149,
    150, 151, 152, 153, 154, 154, 155, 156, 157, 157, 158, 159, 159, 160, 161, 161,
    162, 163, 163, 164, 164, 165, 165, 166, 166, 167, 167, 168, 168, 168, 169, 169,
    170, 170, 171, 171, 171, 172, 172, 172, 173, 173, 173, 174, 174, 174, 175, 175,
    175, 175, 176, 176, 176, 177, 177, 177, 177, 178, 178, 178, 178, 179, 179, 179,
    179, 179, 180, 180, 180, 180, 181, 181, 181, 181, 181, 181, 182, 182, 182, 182,
    182, 183, 183, 183, 183, 183, 183, 184, 184, 184, 184, 184, 184, 184, 185, 185,
    185, 185, 185, 185, 185, 186, 186, 186, 186, 186, 186, 186, 186, 186, 187, 187,
    187, 187, 187, 187, 187, 187, 187, 188, 188, 188, 188, 188, 188, 188, 188, 188,
    188, 189, 189, 189, 189, 189, 189, 189, 189, 189, 189, 189, 190, 190, 190, 190,
    190, 190, 190, 190, 190, 190, 190, 190, 190, 191, 191, 191, 191, 191, 191, 191,
    191, 191, 191, 191, 191, 191, 191, 192, 192, 192, 192, 192, 192, 192, 192, 192,
    192, 192, 192, 192, 192, 192, 192, 192, 193, 193, 193, 193, 193, 193, 193, 193,
    193, 193, 193, 193, 193, 193, 193, 193, 193, 193, 193, 194, 194, 194, 194, 194,
};

namespace {

// Mapping of every value 0..255 for the darkest value lo and the brightest value hi: the
// log range spread over 0..255 (255 x 2^20 / range, integer, so the top stays below 255).
void buildStretch(int32_t lo, int32_t hi, int32_t* table) {
    const int32_t logLo = LogTable[lo];
    int32_t range = LogTable[hi] - logLo;
    if (range == 0) range = 1;
    const int32_t k = 0xFF00000 / range;
    for (int32_t i = 0; i < 256; ++i) {
        const int32_t d = LogTable[i] - logLo;
        table[i] = d < 0 ? 0 : d > range ? 255 : (k * d) >> 20;
    }
}

void mapImage(const ImageHeader* src, ImageHeader* dst, int32_t columns, const int32_t* table) {
    for (int32_t y = 0; y < src->height; ++y) {
        const uint8_t* s = src->data + static_cast<intptr_t>(y) * src->pitch;
        uint8_t* d = dst->data + static_cast<intptr_t>(y) * dst->pitch;
        for (int32_t x = 0; x < columns; ++x) d[x] = static_cast<uint8_t>(table[s[x]]);
    }
}

}  // namespace

int32_t stretchLogInPlace(ImageHeader* image, int32_t* table) {
    // Only whole groups of four pixels are measured and changed.
    const int32_t columns = image->width & ~3;
    if (columns == 0 || image->height <= 0) return 0;
    int32_t lo = 255;
    int32_t hi = 0;
    int64_t sum = 0;
    for (int32_t y = 0; y < image->height; ++y) {
        const uint8_t* row = image->data + static_cast<intptr_t>(y) * image->pitch;
        for (int32_t x = 0; x < columns; ++x) {
            lo = std::min<int32_t>(lo, row[x]);
            hi = std::max<int32_t>(hi, row[x]);
            sum += row[x];
        }
    }
    buildStretch(lo, hi, table);
    mapImage(image, image, columns, table);
    return static_cast<int32_t>(sum / (static_cast<int64_t>(image->height) * columns));
}

void stretchLog(const ImageHeader* src, ImageHeader* dst, int32_t* table) {
    if (src->width <= 0 || src->height <= 0) return;
    int32_t lo = 255;
    int32_t hi = 0;
    for (int32_t y = 0; y < src->height; ++y) {
        const uint8_t* row = src->data + static_cast<intptr_t>(y) * src->pitch;
        for (int32_t x = 0; x < src->width; ++x) {
            lo = std::min<int32_t>(lo, row[x]);
            hi = std::max<int32_t>(hi, row[x]);
        }
    }
    buildStretch(lo, hi, table);
    mapImage(src, dst, src->width, table);
}

void enhanceDark(const ImageHeader* src, ImageHeader* dst, int32_t* table, int32_t level) {
    if (level != 1) {
        stretchLog(src, dst, table);
        return;
    }
    for (int32_t y = 0; y < src->height; ++y) {
        const uint8_t* s = src->data + static_cast<intptr_t>(y) * src->pitch;
        uint8_t* d = dst->data + static_cast<intptr_t>(y) * src->pitch;
        for (int32_t x = 0; x < src->width; ++x) d[x] = BrighteningTable[s[x]];
    }
}

}  // namespace ftk
