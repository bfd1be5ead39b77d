// Corner addresses of the 2 x 3 cell pre-filter grid of a window in an integral image.
#include "detect/detector_internal.h"

// Fills points[4 * r + c] for three lines of four corners each. Orientations 2 and 3 swap the
// roles of r and c, so r then picks the column and c the row.
extern "C" void FDT_BuildPrefilterOffsets(uint8_t* points[12], int32_t n,
                                          const ImageHeader* integral, int32_t orientation) {
    const int32_t m1 = (307 * n + 1024) >> 11;
    const int32_t m2 = (717 * n + 1024) >> 11;
    const int32_t m3 = (179 * n + 256) >> 9;
    // Later marks are stepped on from two rounded ones, which keeps the cells equally wide: n = 20
    // gives m1 = 3 and m3 = 7, hence 4, 8, 12, 16.
    const int32_t U[4] = {m1 + 1, m3 + 1, 2 * m3 - m1 + 1, 3 * m3 - 2 * m1 + 1};
    const int32_t V[3] = {m1 + 1, m2 + 1, 2 * m2 - m1 + 1};
    const bool wide = integral->depth == VIS_DEPTH_32S;
    const int32_t elem = wide ? 4 : 2;
    const int32_t m4 = (819 * n + 512) >> 10;
    const int32_t m5 = (307 * n + 256) >> 9;
    const int32_t W2[4] = {m4 + 1, m5 + 1, 2 * m5 - m4 + 1, 3 * m5 - 2 * m4 + 1};
    const int32_t X3[3] = {2 * m5 - m4 - 1, m5 - 1, m4 - 1};
    for (int32_t r = 0; r < 3; ++r)
        for (int32_t c = 0; c < 4; ++c) {
            int32_t x, y;
            switch (orientation) {
                case 1:
                    x = U[c];
                    y = V[r];
                    break;
                case 2:
                    x = wide ? V[r] - 1 : V[r];
                    y = wide ? W2[c] : n - U[3 - c];
                    break;
                case 3:
                    x = wide ? X3[r] : n - V[r];
                    y = wide ? U[3 - c] - 1 : U[3 - c];
                    break;
                default:
                    x = n - U[c];
                    y = n - V[r];
                    break;
            }
            // Rows are taken to lie integral->width elements apart, so elem scales x and y alike.
            points[4 * r + c] = integral->data + (x + integral->width * y) * elem;
        }
}
