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

// Between band calls the state's fill position also records whether the ring has
// received its first row (top border still to do) and whether it has given any
// output row yet (running column sums still to start).
constexpr int32_t kRingUnfilled = 1 << 20;
constexpr int32_t kRingNoOutput = 1 << 21;

// rowPass(sourceRow, ringRow) fills one ring buffer of rowBytes bytes;
// colPass(rows, destinationRow, firstOfSequence) writes one output row.
//
// Each output row needs its source row at ring position ay and the kh - 1 - ay rows
// after it. Source rows are consumed one by one and an output row is written
// whenever the ring is full; a last band (or a whole image) then repeats its last
// row until every source row of the sequence has its output row. A band too short
// to fill the ring still hands its rows on to the next band.
template <class RowPass, class ColPass>
void runBands(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t* size,
              FilterState* st, int32_t stage, int32_t ay, size_t rowBytes, RowPass rowPass, ColPass colPass) {
    const int32_t kh = st->kh;
    const int32_t n = size[1];
    uint8_t** rows = st->rows;
    int32_t fill, flags;
    if (startsRing(stage)) {
        for (int32_t k = 0; k < kh; ++k) rows[k] = st->ring + static_cast<size_t>(k) * st->rb;
        fill = ay;
        flags = kRingUnfilled | kRingNoOutput;
    } else {
        fill = st->fill_pos & 0xFFFF;
        flags = st->fill_pos & (kRingUnfilled | kRingNoOutput);
    }
    // Source rows in the ring still waiting for their output row.
    int32_t pending = (flags & kRingUnfilled) ? 0 : fill - ay;
    int32_t written = 0;
    auto emitIfFull = [&]() {
        if (fill < kh) return;
        colPass(rows, dst, (flags & kRingNoOutput) != 0);
        flags &= ~kRingNoOutput;
        dst += dstPitch;
        ++written;
        --pending;
        uint8_t* first = rows[0];
        for (int32_t k = 0; k + 1 < kh; ++k) rows[k] = rows[k + 1];
        rows[kh - 1] = first;
        fill = kh - 1;
    };
    for (int32_t used = 0; used < n; ++used) {
        rowPass(src, rows[fill]);
        src += srcPitch;
        if (flags & kRingUnfilled) {
            // The top border repeats the first row's result.
            for (int32_t k = 0; k < fill; ++k) memcpy(rows[k], rows[fill], rowBytes);
            flags &= ~kRingUnfilled;
        }
        ++fill;
        ++pending;
        emitIfFull();
    }
    if (endsImage(stage)) {
        // The bottom border repeats the last row's result.
        while (pending > 0) {
            memcpy(rows[fill], rows[fill - 1], rowBytes);
            ++fill;
            emitIfFull();
        }
    }
    size[1] = written;
    st->fill_pos = fill | flags;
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
