// Region proposal of detection modes 1 to 3: the face finder's faces (mode 3), then up to
// 25 overlapping tiles over the middle of the picture, kept when their red-pixel count
// weighted by a position prior is high enough, in descending score order.
#include <algorithm>
#include <cstring>

#include "redeye/face_finder.h"
#include "redeye/search.h"

namespace {

// How often red eyes fall in each cell of a 5 x 5 grid over the picture's middle.
const int32_t kPositionPrior[5][5] = {
    {38, 218, 237, 85, 95},
    {332, 1810, 3497, 1450, 625},
    {445, 1848, 2843, 1355, 322},
    {171, 265, 341, 199, 57},
    {47, 19, 38, 19, 28},
};

constexpr int32_t kMaxFinderRegions = 20;

// Inserts a tile after the tiles of greater or equal score.
void insertTile(SearchRegion* tiles, int32_t* count, const SearchRegion& tile) {
    // Shifts lower scores up one slot, so equal scores stay in the order they were made. The slot
    // at *count must be free, which the made < slots test in proposeTiles ensures.
    int32_t at = *count;
    while (at > 0 && tiles[at - 1].score < tile.score) {
        tiles[at] = tiles[at - 1];
        --at;
    }
    tiles[at] = tile;
    ++*count;
}

int32_t proposeTiles(const RedEyeImage& image, int32_t mode, SearchRegion* tiles, int32_t slots) {
    const int32_t W = image.width, H = image.height;
    int32_t tw = mode == 1 ? 512 : 800, th = mode == 1 ? 384 : 600;
    const int64_t factor = mode == 1 ? 8 : 1;
    int32_t sx = W / tw, sy = H / th;
    // The scale is the number of base windows needed to span the picture, forgiving a remainder of
    // 100 columns or 75 rows. In mode 2, 3300 x 2400 gives 4 both ways, as the 100 columns left
    // over are tolerated.
    if (W - tw * sx > 100) ++sx;
    if (H - th * sy > 75) ++sy;
    // Capped at 10, so on a very large picture the tiles cover just the middle. A picture smaller
    // than the base window instead shrinks the window in the next two lines.
    const int32_t s = std::max(1, std::min(10, std::max(sx, sy)));
    if (W / s < tw) tw = W / s;
    if (H / s < th) th = H / s;
    // Centres a window of s * tw by s * th pixels and steps through it in fifths. For 3300 x 2400
    // in mode 2 it starts at (50, 0) with steps of 640 and 480.
    const int32_t x0 = W / 2 - s * (tw / 2), y0 = H / 2 - s * (th / 2);
    const int32_t dx = s * (tw / 5), dy = s * (th / 5);
    int32_t made = 0;
    for (int32_t j = 0; j < 5; ++j) {
        for (int32_t k = 0; k < 5; ++k) {
            int32_t left = 2 * ((x0 + k * dx) / 2), top = 2 * ((y0 + j * dy) / 2);
            if (left >= W || top >= H) continue;
            left = std::max(left, 0);
            top = std::max(top, 0);
            // The extra 6 * s pixels make neighbours overlap, so an eye on a tile border is not
            // simply cut in two. In the example the first tile runs from 50 to 713 and the second
            // starts at 690.
            int32_t right = std::min(left + dx + 6 * s, W - 1), bottom = std::min(top + dy + 6 * s, H - 1);
            // Trims the size to a multiple of 2 * s, so w and h come out exact and even: 665
            // columns at scale 4 become 664, and w is 166.
            right = left + 2 * s * ((right - left + 1) / (2 * s)) - 1;
            bottom = top + 2 * s * ((bottom - top + 1) / (2 * s)) - 1;
            // Once the slots are full no tile is made, however well it would score.
            if (!(left < right && top < bottom && made < slots)) continue;
            const int32_t w = (right - left + 1) / s, h = (bottom - top + 1) / s;
            const FaceRect box{left, top, right, bottom};
            int32_t meanLuma = 0;
            const int64_t score =
                static_cast<int64_t>(RDE_CountRedPixels(&image, &box, s, &meanLuma)) * kPositionPrior[j][k];
            // The bar grows with the tile area at scale, and mode 1 sets it eight times higher.
            // For a 166 x 126 tile it is 20916: 6 red pixels suffice in the cell with prior 3497,
            // while the corner with prior 38 needs 551.
            if (!(factor * w * h < score)) continue;
            SearchRegion tile;
            std::memset(&tile, 0, sizeof(tile));
            tile.widthAtScale = w;
            tile.heightAtScale = h;
            // The comparison above uses the full 64-bit score; the stored one saturates, so a huge
            // score cannot turn negative and sort last.
            tile.score = static_cast<int32_t>(std::min<int64_t>(score, INT32_MAX));
            tile.scale = s;
            tile.meanLuma = meanLuma;
            tile.left = left;
            tile.top = top;
            tile.right = right;
            tile.bottom = bottom;
            tile.kind = 0;
            insertTile(tiles, &made, tile);
        }
    }
    return made;
}

}  // namespace

extern "C" int32_t RDE_AddFaceFinderRegions(StackPool* pool, const RedEyeImage* image, SearchRegion* regions,
                                            int32_t* count) {
    if (count == nullptr) return RDE_ERR_INVALID_ARG;
    // The count is read as the room in regions and then overwritten with the number made, so
    // callers must set it before each call. It stays 0 on failure.
    const int32_t room = *count;
    *count = 0;
    if (pool == nullptr || image == nullptr || regions == nullptr) return RDE_ERR_INVALID_ARG;
    FaceCascade* frontal = RDE_BuildFaceCascade(pool, RDE_FACE_FRONTAL);
    if (frontal == nullptr) return RDE_ERR_WORK_MEMORY;
    FaceCascade* profile = RDE_BuildFaceCascade(pool, RDE_FACE_PROFILE);
    if (profile == nullptr) {
        // Each failure path gives back what was already built, since the pool's free space is
        // shared with the stages that follow.
        RDE_FreeFaceCascade(pool, frontal);
        return RDE_ERR_WORK_MEMORY;
    }
    const int32_t n = std::max(0, std::min(room, kMaxFinderRegions));
    int32_t code = 0;
    int32_t made = 0;
    auto* boxes = static_cast<DetectionBox*>(RDE_PoolPush(pool, static_cast<uint32_t>(std::max(n, 1)) * sizeof(DetectionBox)));
    if (boxes == nullptr) {
        code = RDE_ERR_WORK_MEMORY;
    } else {
        // The box budget is split between the two limits, and an odd one goes to the second: 5
        // becomes 2 and 3. A negative result is an error code and is passed on.
        const int32_t found = RDE_FindFaces(pool, image, frontal, profile, boxes, n / 2, n - n / 2);
        if (found < 0) {
            code = found;
        } else {
            for (int32_t i = 0; i < found && i < n; ++i) {
                SearchRegion& r = regions[i];
                std::memset(&r, 0, sizeof(r));
                r.kind = 1;
                r.score = RDE_FACE_REGION_SCORE;
                r.pose = boxes[i].pose;
                rde::placeFaceRegion(boxes[i].left, boxes[i].top, boxes[i].right, boxes[i].bottom, image->width,
                                     image->height, &r);
                ++made;
            }
        }
        // The boxes were taken last and so go back first, followed by profile and frontal. The
        // pool releases just its newest block, so another order would leave memory taken.
        RDE_PoolPop(pool, boxes);
    }
    RDE_FreeFaceCascade(pool, profile);
    RDE_FreeFaceCascade(pool, frontal);
    *count = code == 0 ? made : 0;
    return code;
}

// Faces fill the first slots in the order the finder returned them and the tiles follow.
// Descending score holds among the tiles alone; they are not ranked against the faces.
extern "C" int32_t RDE_ProposeRegions(StackPool* pool, const RedEyeImage* image, int32_t mode, SearchRegion* regions,
                                      int32_t room) {
    if (pool == nullptr || image == nullptr || regions == nullptr || room <= 0) return 0;
    std::memset(regions, 0, static_cast<size_t>(room) * sizeof(SearchRegion));
    int32_t faces = 0;
    if (mode == 3) {
        int32_t count = room;
        // A finder error is not reported to the caller: the proposal goes on with tiles alone.
        if (RDE_AddFaceFinderRegions(pool, image, regions, &count) == 0) faces = count;
        // A failed finder leaves no face region; the tiles start at the first slot.
        if (faces == 0) std::memset(regions, 0, static_cast<size_t>(room) * sizeof(SearchRegion));
        if (faces >= room) return room;
    }
    // The tiles get a pointer past the faces and just the slots left over, so sorting them cannot
    // move a face.
    return faces + proposeTiles(*image, mode, regions + faces, room - faces);
}
