// Little-endian reads from a model stream and small helpers shared by the loaders
// and binders.
#pragma once

#include <cstdint>
#include <cstring>

#include "cascade/cascade.h"

namespace cas {

inline int32_t readInt32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

// True when block lies within [base, base + size], both ends included.
inline bool inRange(const void* block, const void* base, int32_t size) {
    const uintptr_t b = reinterpret_cast<uintptr_t>(base);
    const uintptr_t p = reinterpret_cast<uintptr_t>(block);
    return p >= b && p - b <= static_cast<uintptr_t>(static_cast<uint32_t>(size));
}

// The MatrixHeader view of an ImageHeader or MatrixHeader with data; all zero when
// there is none.
inline MatrixHeader describeArray(const void* array) {
    MatrixHeader out;
    std::memset(&out, 0, sizeof out);
    if (array == nullptr) return out;
    MatrixHeader storage;
    std::memset(&storage, 0, sizeof storage);
    const MatrixHeader* m = VIS_GetMatrixHeader(array, &storage, nullptr);
    if (m != nullptr) out = *m;
    return out;
}

// Address of row r, column c of a matrix with elements of elemSize bytes; null when
// the matrix has no data.
inline const uint8_t* matrixAt(const MatrixHeader& m, int32_t r, int32_t c, int32_t elemSize) {
    if (m.data == nullptr) return nullptr;
    return m.data + static_cast<intptr_t>(r) * m.pitch + static_cast<intptr_t>(c) * elemSize;
}

// Corner elements of the inner window inset by c with sides iw x ih: top-left,
// top-right, bottom-left, bottom-right.
inline void setCorners(const MatrixHeader& m, int32_t c, int32_t iw, int32_t ih, int32_t elemSize, const uint8_t* out[4]) {
    out[0] = matrixAt(m, c, c, elemSize);
    out[1] = matrixAt(m, c, c + iw, elemSize);
    out[2] = matrixAt(m, c + ih, c, elemSize);
    out[3] = matrixAt(m, c + ih, c + iw, elemSize);
}

// Element size of a squared integral: 8 bytes for type code 6, else 4.
inline int32_t squaredElemSize(const MatrixHeader& m) { return (m.type & 0x1Fu) == VIS_64S ? 8 : 4; }

// Inner-window box sum of a squared integral at element index e, as a non-negative
// 64-bit value (32-bit entries are taken modulo 2^32).
inline int64_t squaredBoxSum(const uint8_t* const corners[4], int32_t elemSize, int32_t e) {
    if (elemSize == 8) {
        int64_t v[4];
        for (int i = 0; i < 4; ++i) std::memcpy(&v[i], corners[i] + static_cast<intptr_t>(e) * 8, 8);
        return static_cast<int64_t>(static_cast<uint64_t>(v[0]) - static_cast<uint64_t>(v[1]) -
                                    static_cast<uint64_t>(v[2]) + static_cast<uint64_t>(v[3]));
    }
    uint32_t v[4];
    for (int i = 0; i < 4; ++i) std::memcpy(&v[i], corners[i] + static_cast<intptr_t>(e) * 4, 4);
    return static_cast<int64_t>(static_cast<uint32_t>(v[0] - v[1] - v[2] + v[3]));
}

// Inner-window sum of a 16-bit integral at element index e, in two parts split at
// the row half a window below the top (each part exact below 65536).
inline int32_t split16BoxSum(const uint16_t* const corners[4], int32_t e, int32_t middle) {
    const int32_t m = e + middle;
    const uint32_t top = (static_cast<uint32_t>(corners[0][e]) - corners[1][e] - corners[0][m] + corners[1][m]) & 0xFFFFu;
    const uint32_t bottom = (static_cast<uint32_t>(corners[0][m]) - corners[1][m] - corners[2][e] + corners[3][e]) & 0xFFFFu;
    return static_cast<int32_t>(top + bottom);
}

// Area of the inner window at scale s: the model window less a one-pixel border,
// each side rounded.
inline int32_t innerArea(int32_t width, int32_t height, double s) {
    return static_cast<int32_t>((width - 2) * s + 0.5) * static_cast<int32_t>((height - 2) * s + 0.5);
}

}  // namespace cas
