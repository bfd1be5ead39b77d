/*
 * Checks that the version record gives 3.0.3000.70 both as numbers and as text.
 */
#include <gtest/gtest.h>

#include "landmarks/landmarks.h"

namespace {

TEST(Landmarks, VersionRecordHoldsItsTextInline) {
    const LandmarkVersion* v = LOC_GetVersion();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->major, 3);
    EXPECT_EQ(v->minor, 0);
    EXPECT_EQ(v->build, 3000);
    EXPECT_EQ(v->revision, 70);
    // The text must start 16 bytes into the record itself, not sit elsewhere behind a pointer.
    EXPECT_EQ(reinterpret_cast<const char*>(v) + 16, v->text);
    EXPECT_STREQ(v->text, "3.0.3000.70");
}

}  // namespace
