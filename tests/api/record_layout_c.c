/* The public header compiled as C: the record sizes and offsets a C host sees. */
#include <stddef.h>

#include "api/porcelane.h"

size_t vpl_c_record_size(int which);
size_t vpl_c_record_size(int which) {
    switch (which) {
    case 0: return sizeof(ImageBuffer);
    case 1: return sizeof(DetectedFaces);
    case 2: return sizeof(RetouchParams);
    case 3: return sizeof(RetouchResult);
    case 4: return sizeof(VersionRecord);
    case 5: return offsetof(ImageBuffer, pitch);
    case 6: return offsetof(RetouchParams, faceCount);
    case 7: return offsetof(DetectedFaces, orientation);
    default: return 0;
    }
}
