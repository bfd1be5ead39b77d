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

// Element size in bytes of a 5-bit type code (0 for depth code 7).
inline int32_t elementSize(int32_t type) {
    static const int32_t sizes[8] = {1, 1, 2, 4, 4, 8, 8, 0};
    return sizes[type & 7] * (((type >> 3) & 3) + 1);
}

// Depth code of an ImageHeader depth, -1 when unsupported.
inline int32_t depthCode(uint32_t depth) {
    switch (depth) {
        case 8u: return 0;
        case 0x80000008u: return 1;
        case 0x80000010u: return 2;
        case 0x80000020u: return 3;
        case 32u: return 4;
        case 64u: return 5;
        case 0x80000040u: return 6;
        default: return -1;
    }
}

// The MatrixHeader view of an ImageHeader or MatrixHeader with data; all zero when
// there is none. The vision base's view is asked first; the same description is
// made here when it gives none, so binding works on either record.
inline MatrixHeader describeArray(const void* array) {
    MatrixHeader out;
    std::memset(&out, 0, sizeof out);
    if (array == nullptr) return out;
    MatrixHeader storage;
    std::memset(&storage, 0, sizeof storage);
    const MatrixHeader* m = VIS_GetMatrixHeader(array, &storage, nullptr);
    if (m != nullptr) return *m;
    uint32_t first;
    std::memcpy(&first, array, 4);
    if ((first & 0xFFFF0000u) == VIS_MATRIX_MAGIC) {
        const auto* mh = static_cast<const MatrixHeader*>(array);
        if (mh->data != nullptr) out = *mh;
        return out;
    }
    if (first != VIS_IMAGE_TAG) return out;
    const auto* im = static_cast<const ImageHeader*>(array);
    const int32_t code = depthCode(im->depth);
    if (im->data == nullptr || code < 0 || im->channels < 1 || im->channels > 4 || im->width < 1 || im->height < 1) {
        return out;
    }
    const int32_t type = code + 8 * (im->channels - 1);
    const int32_t elem = elementSize(type);
    const int32_t minimal = im->height > 1 ? im->width * elem : 0;
    if (im->height > 1 && im->pitch < minimal) return out;
    out.pitch = im->height > 1 ? im->pitch : 0;
    out.type = VIS_MATRIX_MAGIC | (out.pitch == minimal ? VIS_MATRIX_CONTINUOUS : 0u) | static_cast<uint32_t>(type);
    out.data = im->data;
    out.rows = im->height;
    out.cols = im->width;
    return out;
}

// Address of row r, column c of a matrix with elements of elemSize bytes; null when
// the matrix has no data.
inline const uint8_t* matrixAt(const MatrixHeader& m, int32_t r, int32_t c, int32_t elemSize) {
    if (m.data == nullptr) return nullptr;
    return m.data + static_cast<intptr_t>(r) * m.pitch + static_cast<intptr_t>(c) * elemSize;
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
