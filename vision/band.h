// The band engine shared by the filter and morphology runners.
//
// A runner keeps the row-pass results of the last kh source rows in a ring of row
// buffers; each output row is the column pass over the ring. Borders replicate
// the first and last rows. A whole image is one call of stage 0; otherwise a first
// band (stage 1), middle bands (any other stage) and a last band (stage 2) follow
// one another, the ring and its fill position carried in the FilterState.
#pragma once

#include <string.h>

#include "vision/internal.h"

namespace vis {

inline bool startsRing(int32_t stage) { return stage == 0 || stage == 1; }
inline bool endsImage(int32_t stage) { return stage == 0 || stage == 2; }

// rowPass(sourceRow, ringRow) fills one ring buffer of rowBytes bytes;
// colPass(rows, destinationRow, firstOfBand) writes one output row.
template <class RowPass, class ColPass>
void runBands(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t* size,
              FilterState* st, int32_t stage, int32_t ay, size_t rowBytes, RowPass rowPass, ColPass colPass) {
    const int32_t kh = st->kh;
    const int32_t n = size[1];
    uint8_t** rows = st->rows;
    bool starting = startsRing(stage);
    int32_t fill = st->fill_pos;
    if (starting) {
        for (int32_t k = 0; k < kh; ++k) rows[k] = st->ring + static_cast<size_t>(k) * st->rb;
        fill = ay;
    }
    int32_t target = n;
    if (stage == 1) target = n + ay - kh + 1;
    else if (stage == 2) target = n + kh - ay - 1;

    int32_t used = 0;
    bool topDone = !starting;
    auto fillOne = [&]() -> bool {
        if (used < n) {
            rowPass(src, rows[fill]);
            src += srcPitch;
            ++used;
        } else if (endsImage(stage) && fill > 0) {
            memcpy(rows[fill], rows[fill - 1], rowBytes);
        } else {
            return false;
        }
        if (!topDone && fill == ay) {
            // The top border repeats the first row's result.
            for (int32_t k = 0; k < ay; ++k) memcpy(rows[k], rows[ay], rowBytes);
            topDone = true;
        }
        ++fill;
        return true;
    };

    int32_t written = 0;
    bool stopped = false;
    while (written < target && !stopped) {
        while (fill < kh) {
            if (!fillOne()) {
                stopped = true;
                break;
            }
        }
        if (stopped) break;
        colPass(rows, dst, starting && written == 0);
        dst += dstPitch;
        ++written;
        uint8_t* first = rows[0];
        for (int32_t k = 0; k + 1 < kh; ++k) rows[k] = rows[k + 1];
        rows[kh - 1] = first;
        fill = kh - 1;
    }
    // A band shorter than the ring still hands all its rows to the next band.
    if (!endsImage(stage))
        while (used < n && fill < kh && fillOne()) {
        }
    size[1] = written;
    st->fill_pos = fill;
}

// Copies a row of w pixels of ch samples of T into ext with left copies of the first
// pixel before it and right copies of the last pixel after it.
template <class T>
void extendRow(const T* row, int32_t w, int32_t ch, int32_t left, int32_t right, T* ext) {
    for (int32_t i = 0; i < left; ++i)
        for (int32_t c = 0; c < ch; ++c) ext[i * ch + c] = row[c];
    memcpy(ext + static_cast<size_t>(left) * ch, row, static_cast<size_t>(w) * ch * sizeof(T));
    T* tail = ext + static_cast<size_t>(left + w) * ch;
    const T* last = row + static_cast<size_t>(w - 1) * ch;
    for (int32_t i = 0; i < right; ++i)
        for (int32_t c = 0; c < ch; ++c) tail[i * ch + c] = last[c];
}

}  // namespace vis
