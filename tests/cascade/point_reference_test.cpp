// The point runners give, window by window, the results and scores of a plain
// reference evaluation: every feature of every stage summed in stored order with the
// weak-learner rule, on stages that pass and fail near their thresholds, with
// ordinary, tiny and huge variance factors, and with thresholds at the ends of the
// int32 range where the margin wraps.
#include <gtest/gtest.h>

#include <climits>

#include "cascade/arith.h"
#include "cascade/cascade.h"
#include "cascade/model_io.h"
#include "cascade/point_rows.h"
#include "tests/cascade/fixtures.h"
#include "tests/cascade/point_rig.h"
#include "tests/support/counting_mem.h"

namespace {

constexpr int32_t kWin = 20;

// A model whose stage scores straddle their thresholds, so that windows pass and
// fail at every stage; tables hold a few extreme entries and the bins reach both ends.
cas::PointModelDesc straddlingModel(std::mt19937& rng, const std::vector<int32_t>& sizes, bool wrapEnds) {
    cas::PointModelDesc m;
    std::uniform_int_distribution<int> plane(0, 3), kind(1, 4), entry(-3000, 3000), rare(0, 7), bin(0, 47);
    std::uniform_int_distribution<int32_t> bias(-5000000, 40000000), gain(20000, 3000000);
    for (size_t i = 0; i < sizes.size(); ++i) {
        cas::PointStageDesc s;
        for (int32_t j = 0; j < sizes[i]; ++j) {
            cas::PointFeatureDesc f;
            const int n = 2 * kind(rng);
            for (int q = 0; q < n; ++q) {
                const int k = plane(rng);
                std::uniform_int_distribution<int> pos(0, kWin - (1 << k));
                f.points.push_back(static_cast<uint16_t>(k << 10 | pos(rng) << 5 | pos(rng)));
            }
            f.bias = bias(rng);
            f.gain = gain(rng);
            for (auto& v : f.scores) v = static_cast<int16_t>(entry(rng));
            // Ends of the table that huge factors reach, and extreme entries anywhere.
            const int r = rare(rng);
            if (r == 0) f.scores[47] = 30000;
            if (r == 1) f.scores[0] = 30000;
            if (r == 2) f.scores[bin(rng)] = 32767;
            if (r == 3) f.scores[bin(rng)] = -32768;
            s.features.push_back(std::move(f));
        }
        std::uniform_int_distribution<int32_t> thr(-2500 * sizes[i], 1000 * sizes[i]);
        s.threshold = thr(rng);
        if (wrapEnds && i == 1) s.threshold = INT32_MIN + 3;  // the margin wraps for scores from 3 up
        if (wrapEnds && i == 2) s.threshold = INT32_MAX - 2;
        m.stages.push_back(std::move(s));
    }
    return m;
}

template <bool Packed>
int32_t refStage(const PointStage& s, const int32_t* table, int32_t factor, const uint8_t* base) {
    const uint32_t* packed = reinterpret_cast<const uint32_t*>(table);
    int32_t point = 0, score = 0, f = 0;
    auto sampleAt = [&](int32_t p) {
        const int32_t off = Packed ? static_cast<int32_t>((packed[p >> 1] >> (16 * (p & 1))) & 0xFFFFu) : table[p];
        return static_cast<int32_t>(base[off]);
    };
    for (int k = 0; k < 4; ++k) {
        const int32_t m = k + 1;
        for (int32_t j = 0; j < s.kindCounts[k]; ++j, ++f) {
            int32_t r = 0;
            for (int32_t q = 0; q < m; ++q) r += sampleAt(point + q);
            for (int32_t q = m; q < 2 * m; ++q) r -= sampleAt(point + q);
            point += 2 * m;
            const int32_t bin = cas::weakBin(s.weak[f].bias, s.weak[f].gain, factor, r);
            score = cas::wrapAdd(score, s.tables[f * CAS_BIN_COUNT + bin]);
        }
    }
    return score;
}

struct Ref {
    int32_t result, score;
};

template <bool Packed>
Ref refRun(const PointCascade* c, bool set2, const uint8_t* base, int32_t o, int32_t factor, int32_t first,
           int32_t divisor) {
    int32_t sum = 0, result = CAS_PASSED;
    for (int32_t k = first; k < c->stageCount; ++k) {
        const PointStage& st = c->stages[k];
        const int32_t m = cas::wrapSub(refStage<Packed>(st, (set2 ? st.offsets2 : st.offsets1)[o - 1], factor, base),
                                       st.threshold);
        if (m <= 0) {
            result = -k;
            break;
        }
        sum = cas::wrapAdd(sum, m >> 10);
    }
    return {result, divisor > 0 ? sum / divisor : sum};
}

// Variance factors of every kind the runners meet: flat, tiny (huge products that
// wrap), ordinary, and the window's own.
std::vector<int32_t> factors(std::mt19937& rng) {
    std::vector<int32_t> f = {0, 1, 7, 1 << 28, (1 << 28) / 17, 2100000};
    std::uniform_int_distribution<int32_t> ordinary(3000, 90000);
    for (int i = 0; i < 4; ++i) f.push_back(ordinary(rng));
    return f;
}

// n windows at random places of a w x h picture, their factors taken from fs in turn.
void addScattered(std::mt19937& rng, int32_t w, int32_t h, const std::vector<int32_t>& fs, int n,
                  std::vector<ScanWindow>* list) {
    std::uniform_int_distribution<int32_t> px(0, w - kWin), py(0, h - kWin);
    for (int i = 0; i < n; ++i) list->push_back({py(rng) * 512 + px(rng), fs[i % fs.size()]});
}

// Half noise, half a smooth ramp with flat patches: windows of every contrast.
fx::Image mixedImage(std::mt19937& rng) {
    fx::Image img = fx::randomImage(56, 44, rng);
    for (int32_t y = 0; y < img.h; ++y)
        for (int32_t x = 28; x < img.w; ++x) img.at(x, y) = static_cast<uint8_t>(y < 22 ? 90 : 60 + (x + y) / 8);
    return img;
}

// A five-stage straddling model over a mixed picture, bound to its planes, with the
// window factors to draw from; the random draws come in that order (model, picture,
// factors), as every runner test takes them.
struct BoundRig {
    fx::PointRig rig;
    int32_t full;
    std::vector<int32_t> fs;
    BoundRig(std::mt19937& rng, bool wrapEnds) : BoundRig(straddlingModel(rng, {3, 10, 15, 12, 7}, wrapEnds), rng) {}

private:
    BoundRig(const cas::PointModelDesc& desc, std::mt19937& rng)
        : rig(desc, mixedImage(rng), 1), full(rig.c->stageCount), fs(factors(rng)) {
        CAS_BindPointCascade(rig.c, nullptr, nullptr, nullptr, &rig.planes.set);
    }
};

// The kept windows are exactly the list's windows `want`, in order with their tags (1000 + index),
// and nothing was written past the list or the tags (their sentinels at `count`).
::testing::AssertionResult KeptAsWanted(const std::vector<ScanWindow>& list, const std::vector<int32_t>& want,
                                        const std::vector<ScanWindow>& windows, const std::vector<int32_t>& tags,
                                        int32_t kept, int32_t count) {
    if (kept != static_cast<int32_t>(want.size()))
        return ::testing::AssertionFailure() << "kept " << kept << ", the runner passes " << want.size();
    for (int32_t j = 0; j < kept; ++j)
        if (tags[j] != 1000 + want[j] || windows[j].position != list[want[j]].position ||
            windows[j].factor != list[want[j]].factor)
            return ::testing::AssertionFailure() << "kept " << j << " is not window " << want[j];
    if (windows[count].position != -1) return ::testing::AssertionFailure() << "written past the list";
    if (tags[count] != 1000 + count) return ::testing::AssertionFailure() << "written past the tags";
    return ::testing::AssertionSuccess();
}

TEST(CascadePointRunners, EveryRunnerAgreesWithTheReferenceWindowByWindow) {
    std::mt19937 rng(71);
    for (bool wrapEnds : {false, true}) {
        BoundRig bound(rng, wrapEnds);
        auto& [rig, full, fs] = bound;
        int passed = 0, failedLate = 0, checked = 0;
        for (bool packed : {false, true}) {
            if (packed) {
                ASSERT_EQ(CAS_BindPointCascadePacked(rig.c, &rig.patch.sumHdr, &rig.patch.sqHdr, &rig.patch.sumHdr,
                                                     &rig.planes.set, &rig.planes.set),
                          CAS_BIND_OK);
            } else {
                CAS_BindPointCascade(rig.c, nullptr, nullptr, nullptr, &rig.planes.set);
            }
            for (int32_t y = 0; y + kWin <= rig.img.h; y += 3) {
                for (int32_t x = 0; x + kWin <= rig.img.w; x += 2) {
                    const uint8_t* base = rig.planes.buf.data() + y * 64 + x;
                    for (int32_t o = 1; o <= 4; ++o) {
                        for (int32_t f : fs) {
                            for (int32_t stages : {2, 3, full}) {
                                rig.c->stageCount = stages;
                                for (int32_t first = 0; first < stages; first += 2) {
                                    int32_t score = -777;
                                    Ref want;
                                    int32_t got;
                                    if (packed) {
                                        const ScanWindow w = {y * 256 + x, f};
                                        got = CAS_RunPointCascadePackedFrom(rig.c, &w, o, &score, first);
                                        want = refRun<true>(rig.c, false, base, o, f, first, stages);
                                    } else {
                                        const ScanWindow w = {y * 512 + x, f};
                                        got = CAS_RunPointCascadeFrom(rig.c, &w, o, &score, first, rig.c->stageCount);
                                        want = refRun<false>(rig.c, false, base, o, f, first, stages - first);
                                    }
                                    ASSERT_EQ(got, want.result) << x << "," << y << " o" << o << " f" << f << " first" << first;
                                    ASSERT_EQ(score, want.score) << x << "," << y << " o" << o << " f" << f;
                                    passed += got == CAS_PASSED;
                                    failedLate += got < -1;
                                    ++checked;
                                }
                            }
                            rig.c->stageCount = full;
                        }
                    }
                    if (!packed) continue;
                    // The patch runner with its own factor from the window's exact sums.
                    CAS_SetPointWindowScale(rig.c, 1.0);
                    int64_t s = 0, q = 0;
                    for (int32_t v = 1; v < kWin - 1; ++v)
                        for (int32_t u = 1; u < kWin - 1; ++u) {
                            s += rig.img.at(x + u, y + v);
                            q += rig.img.at(x + u, y + v) * rig.img.at(x + u, y + v);
                        }
                    const int64_t var = 324 * q - s * s;
                    for (int32_t o = 1; o <= 4; ++o) {
                        int32_t score = -777;
                        const int32_t got = CAS_RunPointCascade(rig.c, x, y, o, &score);
                        Ref want = {0, 0};
                        if (var > 0) {
                            const int32_t f = 0x10000000 / CAS_IntSqrt32(static_cast<int32_t>(var));
                            want = refRun<true>(rig.c, true, base, o, f, 0, full);
                        }
                        ASSERT_EQ(got, want.result) << x << "," << y << " o" << o;
                        ASSERT_EQ(score, want.score) << x << "," << y << " o" << o;
                    }
                }
            }
        }
        // The fixture really exercises passing windows and failures past the first stages.
        EXPECT_GT(passed, checked / 50) << wrapEnds;
        EXPECT_GT(failedLate, checked / 50) << wrapEnds;
    }
}

// The list runner gives every window what CAS_RunPointCascadeFrom gives it, in every
// lane build: windows side by side in a row (read together), rows of the 1.5-pixel grid,
// scattered windows, short last groups, each window with a factor of its own.
TEST(CascadePointRunners, ListRunnerAgreesWithTheWindowRunnerWindowByWindow) {
    std::mt19937 rng(72);
    for (bool wrapEnds : {false, true}) {
        BoundRig bound(rng, wrapEnds);
        auto& [rig, full, fs] = bound;
        std::vector<std::vector<ScanWindow>> lists(3);
        int32_t k = 0;
        for (int32_t y = 0; y + kWin <= rig.img.h; y += 5)
            for (int32_t x = 0; x + kWin <= rig.img.w; ++x) lists[0].push_back({y * 512 + x, fs[k++ % fs.size()]});
        for (int32_t y = 1; y + kWin <= rig.img.h; y += 4)
            for (int32_t q = 0; (q * 1536 + 512) >> 10 <= rig.img.w - kWin; ++q)
                lists[1].push_back({y * 512 + ((q * 1536 + 512) >> 10), fs[k++ % fs.size()]});
        std::uniform_int_distribution<int32_t> px(0, rig.img.w - kWin), py(0, rig.img.h - kWin);
        for (int i = 0; i < 203; ++i) lists[2].push_back({py(rng) * 512 + px(rng), fs[k++ % fs.size()]});
        int passed = 0, failedLate = 0, rowGroups = 0;
        for (const auto& list : lists) {
            for (size_t i = 0; i + 3 < list.size(); i += 4) rowGroups += list[i + 3].position == list[i].position + 3;
            for (cas::RowLanes lanes : {cas::RowLanes::kPortable, cas::RowLanes::kBest})
                for (int32_t o = 1; o <= 4; ++o)
                    for (int32_t end : {2, 3, full, full + 2}) {
                        for (int32_t first : {0, 2}) {
                            for (int32_t count : {static_cast<int32_t>(list.size()), 7}) {
                                std::vector<int32_t> results(count, 99), scores(count, -777);
                                cas::runPointCascadeList(lanes, rig.c, list.data(), count, o, first, end,
                                                         results.data(), scores.data());
                                for (int32_t i = 0; i < count; ++i) {
                                    int32_t score = -777;
                                    const int32_t want = CAS_RunPointCascadeFrom(rig.c, &list[i], o, &score, first, end);
                                    ASSERT_EQ(results[i], want) << cas::bestRowLanes() << " window " << i << " o" << o;
                                    ASSERT_EQ(scores[i], score) << cas::bestRowLanes() << " window " << i << " o" << o;
                                    passed += want == CAS_PASSED;
                                    failedLate += want < -1;
                                }
                            }
                        }
                    }
        }
        // Through the public entry as well.
        std::vector<int32_t> results(lists[0].size()), scores(lists[0].size());
        CAS_RunPointCascadeList(rig.c, lists[0].data(), static_cast<int32_t>(lists[0].size()), 3, 0, full,
                                results.data(), scores.data());
        for (size_t i = 0; i < lists[0].size(); ++i) {
            int32_t score = 0;
            ASSERT_EQ(results[i], CAS_RunPointCascadeFrom(rig.c, &lists[0][i], 3, &score, 0, full));
            ASSERT_EQ(scores[i], score);
        }
        EXPECT_GT(rowGroups, 20);
        EXPECT_GT(passed, 100) << wrapEnds;
        EXPECT_GT(failedLate, 100) << wrapEnds;
    }
}

// The pair runner gives each of its two windows what CAS_RunPointCascadeFrom gives it:
// neighbours in a row, windows far apart, a window paired with itself, every stage range
// (one window failing a stage while the other runs on alone, both failing, both passing)
// and orientations out of range.
TEST(CascadePointRunners, PairRunnerAgreesWithTheWindowRunnerForBothWindows) {
    std::mt19937 rng(73);
    for (bool wrapEnds : {false, true}) {
        BoundRig bound(rng, wrapEnds);
        auto& [rig, full, fs] = bound;
        std::vector<ScanWindow> list;
        addScattered(rng, rig.img.w, rig.img.h, fs, 120, &list);
        std::vector<std::pair<ScanWindow, ScanWindow>> pairs;
        for (size_t i = 0; i + 1 < list.size(); ++i) {
            pairs.push_back({list[i], list[i + 1]});
            pairs.push_back({list[i], ScanWindow{list[i].position, fs[i % fs.size()]}});
            const int32_t x = list[i].position & 511;
            if (x + kWin < rig.img.w) pairs.push_back({list[i], ScanWindow{list[i].position + 1, list[i].factor}});
        }
        int split = 0, both = 0;
        for (const auto& p : pairs)
            for (int32_t o = 0; o <= 5; ++o)
                for (int32_t first : {0, 2})
                    for (int32_t end : {2, 3, full, full + 2}) {
                        int32_t results[2] = {99, 99}, scores[2] = {-777, -777};
                        CAS_RunPointCascadePairFrom(rig.c, &p.first, &p.second, o, first, end, results, scores);
                        int32_t sa = -777, sb = -777;
                        const int32_t ra = CAS_RunPointCascadeFrom(rig.c, &p.first, o, &sa, first, end);
                        const int32_t rb = CAS_RunPointCascadeFrom(rig.c, &p.second, o, &sb, first, end);
                        ASSERT_EQ(results[0], ra) << "o" << o << " stages " << first << ".." << end;
                        ASSERT_EQ(scores[0], sa) << "o" << o << " stages " << first << ".." << end;
                        ASSERT_EQ(results[1], rb) << "o" << o << " stages " << first << ".." << end;
                        ASSERT_EQ(scores[1], sb) << "o" << o << " stages " << first << ".." << end;
                        split += (ra == CAS_PASSED) != (rb == CAS_PASSED) || (ra < 1 && rb < 1 && ra != rb);
                        both += ra == CAS_PASSED && rb == CAS_PASSED;
                    }
        // The fixture parts windows at different stages and passes pairs whole as well.
        EXPECT_GT(split, 200) << wrapEnds;
        EXPECT_GT(both, 50) << wrapEnds;
    }
}

// Stage scores over a list are the full sums of the reference, window by window, for
// every stage and orientation (more windows than one block, factors of every kind), and
// the stage passes exactly the windows the window runner passes on that stage alone.
TEST(CascadePointRunners, StageScoresAreTheFullSumsAndPassWhatTheRunnerPasses) {
    std::mt19937 rng(74);
    for (bool wrapEnds : {false, true}) {
        BoundRig bound(rng, wrapEnds);
        auto& [rig, full, fs] = bound;
        std::vector<ScanWindow> list;
        addScattered(rng, rig.img.w, rig.img.h, fs, 150, &list);
        const ImageHeader* plane = rig.planes.set.plane[0];
        int passed = 0, failed = 0;
        for (int32_t k = 0; k < rig.c->stageCount; ++k)
            for (int32_t o = 1; o <= 4; ++o)
                for (int32_t count : {static_cast<int32_t>(list.size()), 5})
                    for (cas::RowLanes lanes : {cas::RowLanes::kPortable, cas::RowLanes::kBest}) {
                        std::vector<int32_t> scores(count + 1, -777);
                        if (lanes == cas::RowLanes::kBest)
                            CAS_PointStageScores(rig.c, k, o, list.data(), count, scores.data());
                        else
                            cas::pointStageScores(lanes, rig.c, k, o, list.data(), count, scores.data());
                        ASSERT_EQ(scores[count], -777) << "written past the list";
                        const PointStage& st = rig.c->stages[k];
                        for (int32_t i = 0; i < count; ++i) {
                            const int32_t p = list[i].position;
                            const uint8_t* base = plane->data + (p >> 9) * plane->pitch + (p & 511);
                            ASSERT_EQ(scores[i], refStage<false>(st, st.offsets1[o - 1], list[i].factor, base))
                                << cas::bestRowLanes() << " stage " << k << " o" << o << " window " << i;
                            int32_t score;
                            const bool runnerPasses =
                                CAS_RunPointCascadeFrom(rig.c, &list[i], o, &score, k, k + 1) == CAS_PASSED;
                            ASSERT_EQ(cas::wrapSub(scores[i], st.threshold) > 0, runnerPasses);
                            (runnerPasses ? passed : failed) += 1;
                        }
                    }
        EXPECT_GT(passed, 500) << wrapEnds;
        EXPECT_GT(failed, 500) << wrapEnds;
    }
}

// Keeping a stage's passes leaves exactly the windows the window runner passes on that
// stage alone, in their order and with their tags, in every lane build and in the
// feature-by-feature loop: scattered windows, rows side by side, short last groups,
// lists longer than one block, and invalid stages and orientations.
TEST(CascadePointRunners, KeptWindowsAreThoseTheRunnerPassesInTheirOrder) {
    std::mt19937 rng(74);
    for (bool wrapEnds : {false, true}) {
        BoundRig bound(rng, wrapEnds);
        auto& [rig, full, fs] = bound;
        std::vector<ScanWindow> list;
        addScattered(rng, rig.img.w, rig.img.h, fs, 150, &list);
        for (int32_t x = 0; x < 40 && x + kWin <= rig.img.w; ++x) list.push_back({3 * 512 + x, fs[x % fs.size()]});
        addScattered(rng, rig.img.w, rig.img.h, fs, 130, &list);
        int passed = 0, failed = 0;
        for (int32_t k = -1; k <= rig.c->stageCount; ++k)
            for (int32_t o = 0; o <= 4; ++o)
                for (int32_t count : {static_cast<int32_t>(list.size()), 7, 1, 0})
                    for (int path = 0; path < 3; ++path) {
                        std::vector<ScanWindow> windows(list.begin(), list.begin() + count);
                        windows.push_back({-1, -1});
                        std::vector<int32_t> tags(count + 1);
                        for (int32_t i = 0; i <= count; ++i) tags[i] = 1000 + i;
                        const int32_t kept =
                            path == 0   ? CAS_KeepPointStagePasses(rig.c, k, o, windows.data(), tags.data(), count)
                            : path == 1 ? cas::keepPointStagePasses(cas::RowLanes::kPortable, rig.c, k, o,
                                                                    windows.data(), tags.data(), count)
                                        : cas::keepPointStagePassesByFeature(rig.c, k, o, windows.data(), tags.data(),
                                                                             count);
                        std::vector<int32_t> want;
                        const bool valid = k >= 0 && k < rig.c->stageCount && o >= 1;
                        for (int32_t i = 0; i < count && valid; ++i) {
                            int32_t score;
                            if (CAS_RunPointCascadeFrom(rig.c, &list[i], o, &score, k, k + 1) == CAS_PASSED) want.push_back(i);
                        }
                        ASSERT_TRUE(KeptAsWanted(list, want, windows, tags, kept, count))
                            << cas::bestRowLanes() << " path " << path << " stage " << k << " o" << o;
                        if (valid) {
                            passed += kept;
                            failed += count - kept;
                        }
                    }
        EXPECT_GT(passed, 1000) << wrapEnds;
        EXPECT_GT(failed, 1000) << wrapEnds;
    }
}

}  // namespace

namespace {

// Keeping the windows that pass a range of stages keeps exactly those the window runner
// passes over that range, in their order with their tags, through every path: lists longer
// than a block, short ones, empty ranges (every window kept), ranges past the stored
// stages, and invalid orientations or a negative first stage (none kept).
TEST(CascadePointRunners, WindowsKeptThroughAStageRangeAreThoseTheRunnerPasses) {
    std::mt19937 rng(74);
    int passed = 0, failed = 0;
    for (bool wrapEnds : {false, true}) {
        BoundRig bound(rng, wrapEnds);
        auto& [rig, full, fs] = bound;
        std::vector<ScanWindow> list;
        addScattered(rng, rig.img.w, rig.img.h, fs, 150, &list);
        for (int32_t x = 0; x < 40 && x + kWin <= rig.img.w; ++x) list.push_back({3 * 512 + x, fs[x % fs.size()]});
        addScattered(rng, rig.img.w, rig.img.h, fs, 330, &list);
        const std::pair<int32_t, int32_t> ranges[] = {{0, 1}, {0, 2}, {0, 3}, {1, 3}, {2, full},
                                                      {0, full + 2}, {2, 2}, {3, 1}, {-1, 2}};
        for (const auto& range : ranges)
            for (int32_t o = 0; o <= 4; ++o)
                for (int32_t count : {static_cast<int32_t>(list.size()), 7, 0})
                    for (cas::RowLanes lanes : {cas::RowLanes::kPortable, cas::RowLanes::kBest}) {
                        const int32_t first = range.first, end = range.second;
                        std::vector<ScanWindow> windows(list.begin(), list.begin() + count);
                        windows.push_back({-1, -1});
                        std::vector<int32_t> tags(count + 1);
                        for (int32_t i = 0; i <= count; ++i) tags[i] = 1000 + i;
                        const int32_t kept =
                            lanes == cas::RowLanes::kBest
                                ? CAS_KeepPointStagesPasses(rig.c, first, end, o, windows.data(), tags.data(), count)
                                : cas::keepPointStagesPasses(lanes, rig.c, first, end, o, windows.data(), tags.data(),
                                                             count);
                        std::vector<int32_t> want;
                        const bool valid = first >= 0 && o >= 1;
                        for (int32_t i = 0; i < count && valid; ++i) {
                            int32_t score;
                            if (first >= end || CAS_RunPointCascadeFrom(rig.c, &list[i], o, &score, first, end) == CAS_PASSED)
                                want.push_back(i);
                        }
                        ASSERT_TRUE(KeptAsWanted(list, want, windows, tags, kept, count))
                            << cas::bestRowLanes() << " stages " << first << ".." << end << " o" << o;
                        if (valid && first < end) {
                            passed += kept;
                            failed += count - kept;
                        }
                    }
    }
    // Windows pass and fail the ranges: the fixture exercises both.
    EXPECT_GT(passed, 2000);
    EXPECT_GT(failed, 2000);
}

TEST(CascadeArithmetic, MeanMarginRoundsTowardZeroForEveryDivisor) {
    std::mt19937 rng(72);
    std::vector<int32_t> sums = {0, 1, -1, 2, -2, 63, -63, 64, -64, 65, 1023, -1023, INT32_MAX, INT32_MIN,
                                 INT32_MAX - 1, INT32_MIN + 1, 1 << 30, -(1 << 30)};
    std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX), small(-5000000, 5000000);
    for (int i = 0; i < 3000; ++i) sums.push_back(i & 1 ? any(rng) : small(rng));
    for (int32_t d = -2; d <= 80; ++d) {
        for (int32_t s : sums) {
            const int32_t want = d > 0 ? s / d : s;
            ASSERT_EQ(cas::meanMargin(s, d), want) << s << " / " << d;
        }
        // Multiples of the divisor and their neighbours, where rounding errors show.
        for (int32_t k = -300; d > 0 && k <= 300; ++k) {
            for (int32_t e : {-1, 0, 1}) {
                const int64_t s = static_cast<int64_t>(k) * (INT32_MAX / 301 / d) * d + e;
                ASSERT_EQ(cas::meanMargin(static_cast<int32_t>(s), d), static_cast<int32_t>(s) / d) << s << " / " << d;
            }
        }
    }
}

}  // namespace

namespace {

// The table root as its rule states it: the smallest m with v >> 2m at most 255.
int32_t loopRoot(int32_t v) {
    int32_t m = 0;
    while ((v >> (2 * m)) > 255) ++m;
    const int32_t t = SqrtTable[v >> (2 * m)];
    return m < 4 ? t >> (4 - m) : t << (m - 4);
}

TEST(CascadeArithmetic, IntSqrt32TakesTheSmallestShiftAtEveryRangeEnd) {
    std::vector<int32_t> values;
    for (int32_t m = 0; m <= 12; ++m) {
        const int64_t top = (int64_t(256) << (2 * m)) - 1;  // last value of shift m
        for (int64_t d = -2; d <= 2; ++d)
            if (top + d >= 0 && top + d <= INT32_MAX) values.push_back(static_cast<int32_t>(top + d));
    }
    std::mt19937 rng(73);
    std::uniform_int_distribution<int32_t> any(0, INT32_MAX);
    for (int i = 0; i < 20000; ++i) values.push_back(any(rng) >> (i % 31));
    for (int32_t v = 0; v < 70000; ++v) values.push_back(v);
    for (int32_t v : values) ASSERT_EQ(CAS_IntSqrt32(v), loopRoot(v)) << v;
}

}  // namespace
