// Boundary records: word layouts, and the same layout seen from C and from C++.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "api/porcelane.h"

// Checks that the public records have the same layout in C and C++, sit at fixed word positions,
// and allow a detection result to be copied into the parameters in one block. The C side answers
// by index through this function, whose C linkage lets the two languages link.
extern "C" size_t vpl_c_record_size(int which);

namespace {

TEST(RecordLayout, CAndCppAgree) {
    const size_t cpp[] = {sizeof(ImageBuffer),
                          sizeof(DetectedFaces),
                          sizeof(RetouchParams),
                          sizeof(RetouchResult),
                          sizeof(VersionRecord),
                          offsetof(ImageBuffer, pitch),
                          offsetof(RetouchParams, faceCount),
                          offsetof(DetectedFaces, orientation)};
    // The array order must follow the C function's case numbers; an index without a case yields 0.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(vpl_c_record_size(i), cpp[i]) << "record " << i;
}

TEST(RecordLayout, WordPositions) {
    // 82 words: 1, three level arrays of 10, 10 faces of 4, the count and 10 orientations.
    EXPECT_EQ(sizeof(RetouchParams), 82 * 4u);
    EXPECT_EQ(sizeof(RetouchResult), 31 * 4u);
    EXPECT_EQ(sizeof(DetectedFaces), 51 * 4u);
    EXPECT_EQ(offsetof(RetouchParams, slimLevel), 1 * 4u);
    EXPECT_EQ(offsetof(RetouchParams, eyeLevel), 11 * 4u);
    EXPECT_EQ(offsetof(RetouchParams, softenLevel), 21 * 4u);
    EXPECT_EQ(offsetof(RetouchParams, face), 31 * 4u);
    EXPECT_EQ(offsetof(RetouchParams, faceCount), 71 * 4u);
    EXPECT_EQ(offsetof(RetouchParams, orientation), 72 * 4u);
    EXPECT_EQ(offsetof(RetouchResult, slimmed), 1 * 4u);
    EXPECT_EQ(offsetof(RetouchResult, eyesEnlarged), 11 * 4u);
    EXPECT_EQ(offsetof(RetouchResult, softened), 21 * 4u);
    EXPECT_EQ(offsetof(VersionRecord, versionText), 4 * 4u);
#if UINTPTR_MAX == 0xFFFFFFFFu
    // Pointers take one word only on 32-bit targets: 3 words, 4 pointers and 4 pitches make 44
    // bytes.
    EXPECT_EQ(offsetof(ImageBuffer, plane), 3 * 4u);
    EXPECT_EQ(offsetof(ImageBuffer, pitch), 7 * 4u);
    EXPECT_EQ(sizeof(ImageBuffer), 44u);
    EXPECT_EQ(sizeof(VersionRecord), 28u);
#endif
}

TEST(RecordLayout, DetectedFacesCopiesStraightIntoParams) {
    DetectedFaces found;
    std::memset(&found, 0, sizeof(found));
    found.count = 2;
    found.face[1] = {1, 2, 3, 4};
    found.orientation[1] = 3;
    RetouchParams p;
    std::memset(&p, 0, sizeof(p));
    // Deliberately runs past face into faceCount and orientation: 124 + 204 = 328 bytes, exactly
    // the record's end.
    std::memcpy(p.face, &found, sizeof(found));
    EXPECT_EQ(p.faceCount, 2);
    EXPECT_EQ(p.face[1].bottom, 4);
    EXPECT_EQ(p.orientation[1], 3);
}

}  // namespace
