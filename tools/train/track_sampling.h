// Windows as the preview tracker samples them. The tracker never sees a smooth picture:
// its working image takes every d-th frame pixel (nearest neighbour, Q10 step, d = 2 to
// 8 frame pixels for 640 x 480 and 1280 x 720 frames), its scan levels are bilinear
// resamples of that image with sample centres on pixel centres (scales 1.2^k, windows on
// a grid of 1 or 1.5 level pixels), and its local re-detection crops a 41 x 41 patch from
// the frame, again nearest neighbour, at a factor that makes the known face about 20
// pixels wide, and tries every window of the patch. The trainer renders positives and
// mines negatives through these same samplings.
#ifndef VPL_TOOLS_TRAIN_TRACK_SAMPLING_H
#define VPL_TOOLS_TRAIN_TRACK_SAMPLING_H

#include <cstdint>
#include <functional>
#include <random>

#include "tools/train/cascade_train.h"
#include "tools/train/image.h"

namespace train {

// Frame pixel of sample i at a Q10 step from an origin: origin + ((step x i + 512) >> 10).
inline int trackerSample(int stepQ10, int i) { return static_cast<int>((static_cast<int64_t>(stepQ10) * i + 512) >> 10); }

// The working image of a frame region from (x0, y0): w x h samples at a Q10 step, nearest
// neighbour; positions past the frame read its last column or row.
Gray trackerWorking(const Gray& frame, int x0, int y0, int stepQ10, int w, int h);

// The 41 x 41 re-detection patch around (cx, cy) at crop factor f, nearest neighbour; the
// parts off the frame are 0.
Gray trackerPatch(const Gray& frame, int cx, int cy, float f);

// The scan level's bilinear resample of the working image (w x h out, Q10 step); reads
// past the picture are clamped to its last column and row.
Gray trackerLevel(const Gray& work, int stepQ10, int w, int h);

// Grid step (Q10) of the scan at a level: 1.0 above scale 3.5, 1.0 at most scale 1.8 unless
// the pose pairs run (pairs), else 1.5.
int trackerGridStep(int levelQ10, bool pairs);

// The scan's level scales: 1.2^k as the scan reaches them (start / 1.2 per level).
double trackerLevelScale(int k);

// Crop factor of a re-detection trial: the known size d over the face width w the trial
// wants in the patch, at least 1, in single precision as the tracker computes it.
inline float trackerCropFactor(double d, int w) {
    const float f = static_cast<float>(d) / static_cast<float>(w);
    return f < 1.0f ? 1.0f : f;
}

// Mines up to need windows that pass the filter from the training photos, each photo shown
// as a preview frame (640 x 480 or 1280 x 720, the photo scaled to cover it) and sampled as
// the tracker samples frames: scan levels of whole-frame and region working images, and the
// 41 x 41 re-detection patches of known faces of random places and sizes, every window of
// them. Deterministic for a seed, whatever the thread count.
MineStats mineTrackerNegatives(const NegativeImages& negs, const WindowFilter& filter, int need, uint32_t seed,
                               int threads, SampleSet* out, int maxPasses = 4, double expectedRate = 1.0);

}  // namespace train

#endif
