// Writer, reader, validator and mirror maker of the two stored cascade formats.
#include "cascade/model_io.h"

#include <algorithm>
#include <cstring>

#include "cascade/arith.h"
#include "cascade/rect_layout.h"
#include "cascade/stream.h"

namespace cas {

namespace {

// Converts cascade models between in-memory descriptions and two little-endian byte streams, one
// for point features and one for rectangle features, and builds and checks horizontally mirrored
// versions of both. Writers group each stage's features by kind, and readers rebuild them in that
// order, so a mirror's feature j pairs with its parent's feature j. A mirror stream leaves out
// weights that can be taken from the parent, so it has to be read together with that parent.
// Validation runs in order: read the stream, check the model's geometry, then check the parent and
// compare the two.
class Writer {
public:
    // Goes through uint32_t so that the shifts on a negative value are well defined. The low byte
    // goes first: 258 is stored as 2, 1, 0, 0.
    void i32(int32_t v) {
        const uint32_t u = static_cast<uint32_t>(v);
        for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(u >> (8 * i)));
    }
    void u16(uint16_t v) {
        bytes_.push_back(static_cast<uint8_t>(v));
        bytes_.push_back(static_cast<uint8_t>(v >> 8));
    }
    void rect(const RectWord& r) {
        bytes_.push_back(r.x);
        bytes_.push_back(r.y);
        bytes_.push_back(r.width);
        bytes_.push_back(r.height);
    }
    // Signed scores are stored as their 16-bit two's complement pattern, which Reader::table casts
    // back.
    void table(const ScoreTable& t) {
        for (int16_t v : t) u16(static_cast<uint16_t>(v));
    }
    std::vector<uint8_t>& bytes() { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// Bounds-checked reads from a stream.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    // The read methods below do not test the bound themselves, so a has() covering their bytes
    // must come before them. While that holds, pos_ stays at or below size_ and the subtraction
    // cannot wrap, whereas pos_ + n could for a huge n.
    bool has(size_t n) const { return n <= size_ - pos_; }
    int32_t i32() {
        const int32_t v = readInt32(data_ + pos_);
        pos_ += 4;
        return v;
    }
    uint16_t u16() {
        // Both bytes are promoted to int before the shift, so the high byte is not lost.
        const uint16_t v = static_cast<uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
        pos_ += 2;
        return v;
    }
    RectWord rect() {
        RectWord r{data_[pos_], data_[pos_ + 1], data_[pos_ + 2], data_[pos_ + 3]};
        pos_ += 4;
        return r;
    }
    void table(ScoreTable* t) {
        for (auto& v : *t) v = static_cast<int16_t>(u16());
    }
    size_t pos() const { return pos_; }
    size_t size() const { return size_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Returns false in every case, so a caller can report and leave in one statement. A null error
// just drops the text.
bool fail(std::string* error, const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
}

std::string at(size_t stage, size_t feature) {
    return "stage " + std::to_string(stage) + " feature " + std::to_string(feature) + ": ";
}

// Maps a point count to its slot in the four kind counts of a stage head. Any other count gives
// -1, which must be ruled out before the result is used as an index.
int32_t pointKindIndex(size_t points) {
    switch (points) {
        case 2: return 0;
        case 4: return 1;
        case 6: return 2;
        case 8: return 3;
        default: return -1;
    }
}

// Sorts pointers, not features, so the features are not copied and the vector passed in must
// outlive the result. The sort has to be stable: features of one kind keep their relative order,
// and a list already grouped by kind comes out unchanged, which keeps mirror and parent aligned by
// index.
template <class Feature, class KeyFn>
std::vector<const Feature*> byKind(const std::vector<Feature>& features, KeyFn key) {
    std::vector<const Feature*> out;
    for (const auto& f : features) out.push_back(&f);
    std::stable_sort(out.begin(), out.end(), [&](const Feature* a, const Feature* b) { return key(*a) < key(*b); });
    return out;
}

int32_t pointFeatureTotal(const PointModelDesc& m) {
    int32_t n = 0;
    for (const auto& s : m.stages) n += static_cast<int32_t>(s.features.size());
    return n;
}

// Reflects a point's box left to right. The low five bits hold x and the bits from 10 up the
// plane, whose box has side 1 << plane; the rest of the code is kept. With width 24, x = 3 and
// plane 1, the box covers columns 3 and 4 and lands on 24 - 3 - 2 = 19. Flipping again gives back
// 3. The box must lie inside the window, otherwise the mask folds the result into a wrong column.
uint16_t flipPoint(uint16_t code, int32_t width) {
    const int32_t plane = code >> 10;
    const int32_t x = code & 31;
    const int32_t flipped = width - x - (1 << plane);
    return static_cast<uint16_t>((code & ~31u) | (static_cast<uint32_t>(flipped) & 31u));
}

// The old right edge decides the new left one: in a window of 24, x = 2 with width 6 becomes 24 -
// 2 - 6 = 16. The rectangle must lie inside the window for the result to fit its byte.
RectWord flipRect(const RectWord& r, int32_t width) {
    return RectWord{static_cast<uint8_t>(width - r.x - r.width), r.y, r.width, r.height};
}

bool sameRect(const RectWord& a, const RectWord& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// The stored shape of a kind: what binding at scale 1.0 reproduces exactly.
bool rectShapeOk(const RectFeatureDesc& f, std::string* why) {
    const RectWord& a = f.rects[0];
    const RectWord& b = f.rects[1];
    const int x0 = a.x, y0 = a.y, w0 = a.width, h0 = a.height;
    const int x1 = b.x, y1 = b.y, w1 = b.width, h1 = b.height;
    // Each failing case assigns the reason to *why and then yields false through the comma
    // operator, so why must not be null. Rectangle 0 is the whole in the edge, line, checker and
    // end kinds; in the two pair kinds both rectangles stand on their own.
    switch (f.kind) {
        case CAS_RECT_EDGE_X:
            if (w0 % 2 != 0 || x1 != x0 || y1 != y0 || w1 != w0 / 2 || h1 != h0) return *why = "not a whole and its left half", false;
            return true;
        case CAS_RECT_EDGE_Y:
            if (h0 % 2 != 0 || x1 != x0 || y1 != y0 || w1 != w0 || h1 != h0 / 2) return *why = "not a whole and its top half", false;
            return true;
        case CAS_RECT_LINE_X:
            // A whole at x = 3 of width 12 needs a part of width 4 at x = 7. Comparing with 3 * w1
            // also rejects widths that do not divide by three.
            if (w0 != 3 * w1 || x1 != x0 + w1 || y1 != y0 || h1 != h0) return *why = "not a whole and its middle third", false;
            return true;
        case CAS_RECT_LINE_Y:
            if (h0 != 3 * h1 || y1 != y0 + h1 || x1 != x0 || w1 != w0) return *why = "not a whole and its middle third", false;
            return true;
        case CAS_RECT_CHECKER: {
            const RectWord& c = f.rects[2];
            // The expected quadrants are top left and bottom right. Halving truncates, so odd
            // sides could still match them; the evenness test below rules those out. The byte
            // casts lose nothing once the whole is known to lie within a window of at most 255.
            const RectWord tl{a.x, a.y, static_cast<uint8_t>(w0 / 2), static_cast<uint8_t>(h0 / 2)};
            const RectWord br{static_cast<uint8_t>(x0 + w0 / 2), static_cast<uint8_t>(y0 + h0 / 2),
                              static_cast<uint8_t>(w0 / 2), static_cast<uint8_t>(h0 / 2)};
            if (w0 % 2 != 0 || h0 % 2 != 0 || !sameRect(b, tl) || !sameRect(c, br)) {
                return *why = "not a whole of even sides and its two diagonal quadrants", false;
            }
            return true;
        }
        case CAS_RECT_SHIFTED_PAIR: {
            if (w1 != w0 || h1 != h0) return *why = "pair of different sizes", false;
            // Accepted placements are the same column, the same row, the second one lower by half
            // a height (rounded down) at any x, or the two touching at a corner with the second
            // below to the right or to the left.
            const bool placed = x1 == x0 || y1 == y0 || y1 - y0 == h0 / 2 || (x1 == x0 + w0 && y1 == y0 + h0) ||
                                (x0 == x1 + w1 && y1 == y0 + h0);
            if (!placed) return *why = "pair placement not one of the stored ones", false;
            return true;
        }
        case CAS_RECT_TRANSPOSED_PAIR: {
            // Squares are refused because transposing one changes nothing, which would make the
            // pair one of equal sizes. A first rectangle 4 wide and 6 high at (2, 2) needs a
            // second 6 wide and 4 high, for instance at (6, 8).
            if (w0 == h0 || w1 != h0 || h1 != w0) return *why = "second rectangle not the first transposed", false;
            if (!((x1 == x0 + w0 && y1 == y0 + h0) || (x0 == x1 + w1 && y1 == y0 + h0))) {
                return *why = "transposed pair not touching at a corner diagonally", false;
            }
            return true;
        }
        case CAS_RECT_END_THIRD_X:
            // Either end is allowed, so flipping whole and part together still gives a valid
            // shape. A whole at x = 3 of width 12 takes a third of width 4 at x = 3 or x = 11.
            if (w0 != 3 * w1 || h1 != h0 || y1 != y0 || (x1 != x0 && x1 != x0 + 2 * w1)) return *why = "not a whole and an end third", false;
            return true;
        case CAS_RECT_END_THIRD_Y:
            if (h0 != 3 * h1 || w1 != w0 || x1 != x0 || (y1 != y0 && y1 != y0 + 2 * h1)) return *why = "not a whole and an end third", false;
            return true;
        case CAS_RECT_END_QUARTER_X:
            // For a whole of width 16 the part is 4 wide and starts at x0 or at x0 + 12.
            if (w0 != 4 * w1 || h1 != h0 || y1 != y0 || (x1 != x0 && x1 != x0 + 3 * w1)) return *why = "not a whole and an end quarter", false;
            return true;
        case CAS_RECT_END_QUARTER_Y:
            if (h0 != 4 * h1 || w1 != w0 || x1 != x0 || (y1 != y0 && y1 != y0 + 3 * h1)) return *why = "not a whole and an end quarter", false;
            return true;
        default:
            return *why = "unknown kind", false;
    }
}

// Head shared by both stream formats: header word, stage count (at least 1; a mirror's
// equal to its parent's), window width and height.
template <typename Desc>
bool readHead(Reader& r, const Desc* parent, Desc* m, int32_t* stages, std::string* error) {
    // Four 32-bit words, checked once for all the reads below.
    if (!r.has(16)) return fail(error, "shorter than its header");
    // The header word is kept as found, not compared with anything, so writing the model again
    // reproduces it.
    m->headerWord = r.i32();
    *stages = r.i32();
    m->width = r.i32();
    m->height = r.i32();
    if (*stages < 1) return fail(error, "stage count below 1");
    // The readers index the parent's stages with the mirror's stage number, so the counts have to
    // agree before the stage loop starts.
    if (parent != nullptr && *stages != static_cast<int32_t>(parent->stages.size())) {
        return fail(error, "mirror stage count differs from its parent's");
    }
    return true;
}

// A stream holds nothing past its last stage.
bool readAll(const Reader& r, std::string* error) {
    if (r.pos() == r.size()) return true;
    return fail(error, "stream is " + std::to_string(r.size()) + " bytes, its parts " + std::to_string(r.pos()));
}

}  // namespace

bool isFirstGroupKind(int32_t kind) { return rectFirstGroup(kind); }
int32_t rectWordCount(int32_t kind) { return rectWords(kind); }

// ---------------------------------------------------------------------------
// Writers

std::vector<uint8_t> writePointModel(const PointModelDesc& model, bool mirror) {
    // Kinds are checked before anything is written, because a slot of -1 would index outside the
    // counts below. An empty vector signals the failure; a written stream has at least its 16
    // header bytes.
    for (const auto& s : model.stages) {
        for (const auto& f : s.features) {
            if (pointKindIndex(f.points.size()) < 0) return {};
        }
    }
    Writer w;
    const int32_t stages = static_cast<int32_t>(model.stages.size());
    // A stored header word wins over the formula. Without one, 20 features in 3 stages give 208 *
    // 20 + 12 * 3 + 104 = 4300. This is not the stream's length, and mirrorPointModel repeats the
    // formula, so the two must change together.
    w.i32(model.headerWord ? *model.headerWord : 208 * pointFeatureTotal(model) + 12 * stages + 104);
    w.i32(stages);
    w.i32(model.width);
    w.i32(model.height);
    for (const auto& s : model.stages) {
        const auto order = byKind(s.features, [](const PointFeatureDesc& f) { return f.points.size(); });
        int32_t counts[4] = {0, 0, 0, 0};
        for (const auto* f : order) ++counts[pointKindIndex(f->points.size())];
        // The stage head is six words, 24 bytes: feature count, threshold and four kind counts.
        // The total is redundant, and readPointModel uses it to cross-check the counts.
        w.i32(static_cast<int32_t>(order.size()));
        w.i32(s.threshold);
        for (int32_t c : counts) w.i32(c);
        for (const auto* f : order) {
            for (uint16_t p : f->points) w.u16(p);
        }
        // A mirror's stage ends after its points; bias, gain and scores come from the parent when
        // it is read.
        if (mirror) continue;
        // All bias and gain pairs come first and all tables after them, in the same order as the
        // points. The reader walks the features twice to match.
        for (const auto* f : order) {
            w.i32(f->bias);
            w.i32(f->gain);
        }
        for (const auto* f : order) w.table(f->scores);
    }
    // bytes() returns an lvalue reference, so without the move the whole buffer would be copied.
    return std::move(w.bytes());
}

std::vector<uint8_t> writeRectModel(const RectModelDesc& model, bool mirror) {
    // Kinds run from 1, and kind - 1 indexes the counts below, so an unknown kind ends the call
    // with an empty vector before any write.
    for (const auto& s : model.stages) {
        for (const auto& f : s.features) {
            if (f.kind < 1 || f.kind > CAS_RECT_KIND_COUNT) return {};
        }
    }
    Writer w;
    const int32_t stages = static_cast<int32_t>(model.stages.size());
    w.i32(0);  // header word, filled in below
    w.i32(stages);
    w.i32(model.width);
    w.i32(model.height);
    for (const auto& s : model.stages) {
        const auto order = byKind(s.features, [](const RectFeatureDesc& f) { return f.kind; });
        int32_t counts[CAS_RECT_KIND_COUNT] = {};
        for (const auto* f : order) ++counts[f->kind - 1];
        w.i32(static_cast<int32_t>(order.size()));
        for (int32_t c : counts) w.i32(c);
        // Here the threshold follows the kind counts, while in the point format it precedes them.
        w.i32(s.threshold);
        // Unlike the point format, each feature's bias and gain sit right behind its own
        // rectangles.
        for (const auto* f : order) {
            for (int32_t i = 0; i < rectWords(f->kind); ++i) w.rect(f->rects[i]);
            w.i32(f->bias);
            w.i32(f->gain);
        }
        // First-group tables come before all others and are written for mirrors too, so a mirror
        // stream can stop here. The remaining tables are left to the parent.
        for (const auto* f : order) {
            if (rectFirstGroup(f->kind)) w.table(f->scores);
        }
        if (mirror) continue;
        for (const auto* f : order) {
            if (!rectFirstGroup(f->kind)) w.table(f->scores);
        }
    }
    std::vector<uint8_t>& bytes = w.bytes();
    // The default header word is the finished stream's length, known only now, hence the
    // placeholder at the start. For a mirror that would be its own shorter length, which is why
    // mirrorRectModel sets the word beforehand.
    const int32_t head = model.headerWord ? *model.headerWord : static_cast<int32_t>(bytes.size());
    // Overwrites the placeholder in the byte order of Writer::i32.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint32_t>(head) >> (8 * i));
    return std::move(bytes);
}

// ---------------------------------------------------------------------------
// Readers

bool readPointModel(const uint8_t* data, size_t size, const uint8_t* parent, size_t parentSize,
                    PointModelDesc* out, std::string* error) {
    // A non-null parent means that data is in mirror form. The parent is parsed by the same
    // function without a parent of its own, so the recursion is one level deep. *out is assigned
    // only after the whole stream has been accepted; on failure it keeps its old value.
    PointModelDesc parentDesc;
    if (parent != nullptr && !readPointModel(parent, parentSize, nullptr, 0, &parentDesc, error)) {
        if (error != nullptr) *error = "parent: " + *error;
        return false;
    }
    if (data == nullptr) return fail(error, "no stream");
    Reader r(data, size);
    PointModelDesc m;
    int32_t stages = 0;
    if (!readHead(r, parent != nullptr ? &parentDesc : nullptr, &m, &stages, error)) return false;
    for (int32_t i = 0; i < stages; ++i) {
        const std::string where = "stage " + std::to_string(i) + ": ";
        if (!r.has(24)) return fail(error, where + "head past the end of the stream");
        PointStageDesc s;
        const int32_t features = r.i32();
        s.threshold = r.i32();
        int32_t counts[4];
        // Four counts near the 32-bit limit would overflow an int32_t sum and might then match the
        // feature count by accident.
        int64_t sum = 0;
        for (int32_t& c : counts) {
            c = r.i32();
            if (c < 0) return fail(error, where + "negative kind count");
            sum += c;
        }
        if (features < 0 || sum != features) return fail(error, where + "kind counts do not add up to the feature count");
        const PointStageDesc* ps = parent != nullptr ? &parentDesc.stages[i] : nullptr;
        if (ps != nullptr && static_cast<int32_t>(ps->features.size()) != features) {
            return fail(error, where + "mirror feature count differs from its parent's");
        }
        for (int k = 0; k < 4; ++k) {
            // Slots 0 to 3 stand for 2, 4, 6 and 8 points, at two bytes each: slot 2 reads 6
            // points, 12 bytes.
            const size_t n = static_cast<size_t>(2 * (k + 1));
            for (int32_t j = 0; j < counts[k]; ++j) {
                // Checked per feature, so an oversized count stops at the end of the stream and no
                // memory is reserved on the strength of the count alone.
                if (!r.has(2 * n)) return fail(error, where + "points past the end of the stream");
                PointFeatureDesc f;
                for (size_t q = 0; q < n; ++q) f.points.push_back(r.u16());
                s.features.push_back(std::move(f));
            }
        }
        if (ps == nullptr) {
            // Each feature has 8 bytes of bias and gain and 96 bytes of scores. One check covers
            // both loops below.
            if (!r.has(static_cast<size_t>(features) * 104)) return fail(error, where + "weights past the end of the stream");
            for (auto& f : s.features) {
                f.bias = r.i32();
                f.gain = r.i32();
            }
            for (auto& f : s.features) r.table(&f.scores);
        } else {
            for (size_t j = 0; j < s.features.size(); ++j) {
                // Equal totals do not prove equal kinds: a parent with counts 2, 1 and a mirror
                // with 1, 2 both have three features. Since both lists are grouped by kind, the
                // difference shows up here at index 1.
                if (ps->features[j].points.size() != s.features[j].points.size()) {
                    return fail(error, where + "mirror kind counts differ from its parent's");
                }
                s.features[j].bias = ps->features[j].bias;
                s.features[j].gain = ps->features[j].gain;
                s.features[j].scores = ps->features[j].scores;
            }
        }
        m.stages.push_back(std::move(s));
    }
    if (!readAll(r, error)) return false;
    *out = std::move(m);
    return true;
}

bool readRectModel(const uint8_t* data, size_t size, const uint8_t* parent, size_t parentSize,
                   RectModelDesc* out, std::string* error) {
    // Follows the same scheme as readPointModel: an optional parent parsed first, kind counts
    // cross-checked, and *out assigned only on success. The difference is that a mirror carries
    // its own bias, gain and first-group scores.
    RectModelDesc parentDesc;
    if (parent != nullptr && !readRectModel(parent, parentSize, nullptr, 0, &parentDesc, error)) {
        if (error != nullptr) *error = "parent: " + *error;
        return false;
    }
    if (data == nullptr) return fail(error, "no stream");
    Reader r(data, size);
    RectModelDesc m;
    int32_t stages = 0;
    if (!readHead(r, parent != nullptr ? &parentDesc : nullptr, &m, &stages, error)) return false;
    for (int32_t i = 0; i < stages; ++i) {
        const std::string where = "stage " + std::to_string(i) + ": ";
        // 52 bytes are the feature count, eleven kind counts and the threshold.
        if (!r.has(52)) return fail(error, where + "head past the end of the stream");
        RectStageDesc s;
        const int32_t features = r.i32();
        int32_t counts[CAS_RECT_KIND_COUNT];
        int64_t sum = 0;
        for (int32_t& c : counts) {
            c = r.i32();
            if (c < 0) return fail(error, where + "negative kind count");
            sum += c;
        }
        s.threshold = r.i32();
        if (features < 0 || sum != features) return fail(error, where + "kind counts do not add up to the feature count");
        const RectStageDesc* ps = parent != nullptr ? &parentDesc.stages[i] : nullptr;
        for (int32_t k = 0; k < CAS_RECT_KIND_COUNT; ++k) {
            for (int32_t j = 0; j < counts[k]; ++j) {
                const int32_t kind = k + 1;
                // The record size has to cover the rectangles of this kind plus the bias and gain
                // read below, as those reads have no check of their own.
                if (!r.has(static_cast<size_t>(rectRecordBytes(kind)))) return fail(error, where + "features past the end of the stream");
                RectFeatureDesc f;
                f.kind = kind;
                for (int32_t q = 0; q < rectWords(kind); ++q) f.rects[q] = r.rect();
                f.bias = r.i32();
                f.gain = r.i32();
                s.features.push_back(f);
            }
        }
        // Must come before the score loops, which copy from the parent's feature at the same
        // index.
        if (ps != nullptr) {
            if (ps->features.size() != s.features.size()) return fail(error, where + "mirror feature count differs from its parent's");
            for (size_t j = 0; j < s.features.size(); ++j) {
                if (ps->features[j].kind != s.features[j].kind) return fail(error, where + "mirror kind counts differ from its parent's");
            }
        }
        // Follows the writer's order: the first-group tables of the whole stage, then the others.
        // One loop over all features would assign tables to the wrong ones as soon as the groups
        // interleave.
        for (auto& f : s.features) {
            if (!rectFirstGroup(f.kind)) continue;
            if (!r.has(96)) return fail(error, where + "score tables past the end of the stream");
            r.table(&f.scores);
        }
        for (size_t j = 0; j < s.features.size(); ++j) {
            auto& f = s.features[j];
            if (rectFirstGroup(f.kind)) continue;
            // Nothing is read from the stream for these features in a mirror, so the position must
            // not advance.
            if (ps != nullptr) {
                f.scores = ps->features[j].scores;
                continue;
            }
            if (!r.has(96)) return fail(error, where + "score tables past the end of the stream");
            r.table(&f.scores);
        }
        m.stages.push_back(std::move(s));
    }
    if (!readAll(r, error)) return false;
    *out = std::move(m);
    return true;
}

// ---------------------------------------------------------------------------
// Checks

bool checkPointModel(const PointModelDesc& m, std::string* error) {
    // The upper limit follows from the five bits a point code has for x. Within it, flipPoint maps
    // a box inside the window to a column from 0 to 31.
    if (m.width != m.height || m.width < 1 || m.width > 32) return fail(error, "window not square of side 1 to 32");
    if (m.stages.empty()) return fail(error, "no stage");
    for (size_t i = 0; i < m.stages.size(); ++i) {
        const auto& s = m.stages[i];
        size_t prev = 0;
        for (size_t j = 0; j < s.features.size(); ++j) {
            const auto& f = s.features[j];
            if (pointKindIndex(f.points.size()) < 0) return fail(error, at(i, j) + "not 2, 4, 6 or 8 points");
            // The writer sorts by kind, so a model that is out of order would not keep its feature
            // order through a write and a read. An empty stage passes.
            if (f.points.size() < prev) return fail(error, at(i, j) + "features not grouped by kind");
            prev = f.points.size();
            for (uint16_t p : f.points) {
                const int32_t plane = CAS_POINT_PLANE(p);
                if (plane > 3) return fail(error, at(i, j) + "plane above 3");
                const int32_t d = 1 << plane;
                // The whole box has to fit, not just its corner: in a window of 24, plane 3 has a
                // box of side 8, so x and y may be at most 16.
                if (CAS_POINT_X(p) + d > m.width || CAS_POINT_Y(p) + d > m.height) {
                    return fail(error, at(i, j) + "point box outside the window");
                }
            }
        }
    }
    return true;
}

bool checkRectModel(const RectModelDesc& m, std::string* error) {
    // Coordinates and sizes are stored as single bytes, hence the limit of 255.
    if (m.width != m.height || m.width < 1 || m.width > 255) return fail(error, "window not square of side 1 to 255");
    if (m.stages.empty()) return fail(error, "no stage");
    for (size_t i = 0; i < m.stages.size(); ++i) {
        const auto& s = m.stages[i];
        int32_t prev = 0;
        for (size_t j = 0; j < s.features.size(); ++j) {
            const auto& f = s.features[j];
            if (f.kind < 1 || f.kind > CAS_RECT_KIND_COUNT) return fail(error, at(i, j) + "unknown kind");
            if (f.kind < prev) return fail(error, at(i, j) + "features not grouped by kind");
            prev = f.kind;
            // Only the rectangles that the kind uses are checked; the others are not stored.
            for (int32_t q = 0; q < rectWords(f.kind); ++q) {
                const RectWord& r = f.rects[q];
                if (r.width == 0 || r.height == 0) return fail(error, at(i, j) + "empty rectangle");
                if (r.x + r.width > m.width || r.y + r.height > m.height) {
                    return fail(error, at(i, j) + "rectangle outside the window");
                }
            }
            std::string why;
            // Comes after the bounds check because the checker shape computes its quadrants in
            // bytes.
            if (!rectShapeOk(f, &why)) return fail(error, at(i, j) + why);
        }
    }
    return true;
}

// Expects a mirror obtained through readPointModel with this parent. Bias, gain and scores are
// then copies of the parent's, so only the header, thresholds and points are compared.
bool checkPointMirror(const PointModelDesc& mirror, const PointModelDesc& parent, std::string* error) {
    if (mirror.width != parent.width || mirror.height != parent.height) return fail(error, "mirror window differs from its parent's");
    if (mirror.headerWord != parent.headerWord) return fail(error, "mirror header word differs from its parent's");
    if (mirror.stages.size() != parent.stages.size()) return fail(error, "mirror stage count differs from its parent's");
    for (size_t i = 0; i < mirror.stages.size(); ++i) {
        const auto& a = mirror.stages[i];
        const auto& b = parent.stages[i];
        if (a.threshold != b.threshold) return fail(error, "stage " + std::to_string(i) + ": mirror threshold differs");
        if (a.features.size() != b.features.size()) return fail(error, "stage " + std::to_string(i) + ": mirror feature count differs");
        for (size_t j = 0; j < a.features.size(); ++j) {
            const auto& fa = a.features[j];
            const auto& fb = b.features[j];
            if (fa.points.size() != fb.points.size()) return fail(error, at(i, j) + "mirror kind differs");
            for (size_t q = 0; q < fa.points.size(); ++q) {
                if (fa.points[q] != flipPoint(fb.points[q], parent.width)) return fail(error, at(i, j) + "point is not the parent's flipped");
            }
        }
    }
    return true;
}

bool checkRectMirror(const RectModelDesc& mirror, const RectModelDesc& parent, std::string* error) {
    if (mirror.width != parent.width || mirror.height != parent.height) return fail(error, "mirror window differs from its parent's");
    if (mirror.headerWord != parent.headerWord) return fail(error, "mirror header word differs from its parent's");
    if (mirror.stages.size() != parent.stages.size()) return fail(error, "mirror stage count differs from its parent's");
    for (size_t i = 0; i < mirror.stages.size(); ++i) {
        const auto& a = mirror.stages[i];
        const auto& b = parent.stages[i];
        if (a.features.size() != b.features.size()) return fail(error, "stage " + std::to_string(i) + ": mirror feature count differs");
        for (size_t j = 0; j < a.features.size(); ++j) {
            const auto& fa = a.features[j];
            const auto& fb = b.features[j];
            if (fa.kind != fb.kind) return fail(error, at(i, j) + "mirror kind differs");
            // The whole is the parent's flipped; the first-group kinds keep their
            // canonical parts (checked with the shape), the others flip every word
            // and keep the parent's weights.
            const int32_t words = rectFirstGroup(fa.kind) ? 1 : rectWords(fa.kind);
            for (int32_t q = 0; q < words; ++q) {
                if (!sameRect(fa.rects[q], flipRect(fb.rects[q], parent.width))) {
                    return fail(error, at(i, j) + "rectangle is not the parent's flipped");
                }
            }
            // A flipped feature outside the first group gives the same response, so its weights
            // have to be identical. First-group features store a changed bias and gain, as
            // mirrorRectModel explains.
            if (!rectFirstGroup(fa.kind) && (fa.bias != fb.bias || fa.gain != fb.gain)) {
                return fail(error, at(i, j) + "mirror bias or gain differs from the parent's");
            }
        }
    }
    return true;
}

bool validatePointModel(const uint8_t* data, size_t size, const uint8_t* parent, size_t parentSize,
                        std::string* error) {
    PointModelDesc m;
    if (!readPointModel(data, size, parent, parentSize, &m, error)) return false;
    if (!checkPointModel(m, error)) return false;
    if (parent == nullptr) return true;
    PointModelDesc p;
    // The result can be ignored because the first read above has already parsed these same parent
    // bytes successfully.
    readPointModel(parent, parentSize, nullptr, 0, &p, error);
    // The parent's geometry is checked before the comparison, since flipPoint gives meaningful
    // columns only for boxes inside the window.
    if (!checkPointModel(p, error)) {
        if (error != nullptr) *error = "parent: " + *error;
        return false;
    }
    return checkPointMirror(m, p, error);
}

bool validateRectModel(const uint8_t* data, size_t size, const uint8_t* parent, size_t parentSize,
                       std::string* error) {
    RectModelDesc m;
    if (!readRectModel(data, size, parent, parentSize, &m, error)) return false;
    if (!checkRectModel(m, error)) return false;
    if (parent == nullptr) return true;
    RectModelDesc p;
    // As in validatePointModel, this repeats a parse that has already succeeded.
    readRectModel(parent, parentSize, nullptr, 0, &p, error);
    if (!checkRectModel(p, error)) {
        if (error != nullptr) *error = "parent: " + *error;
        return false;
    }
    return checkRectMirror(m, p, error);
}

// ---------------------------------------------------------------------------
// Mirrors

PointModelDesc mirrorPointModel(const PointModelDesc& parent) {
    PointModelDesc m = parent;
    // Fixes the word at what writePointModel would store for the parent, so that both streams
    // carry the same header, as checkPointMirror requires.
    if (!m.headerWord) m.headerWord = 208 * pointFeatureTotal(parent) + 12 * static_cast<int32_t>(parent.stages.size()) + 104;
    for (auto& s : m.stages) {
        for (auto& f : s.features) {
            for (auto& p : f.points) p = flipPoint(p, parent.width);
        }
    }
    return m;
}

RectModelDesc mirrorRectModel(const RectModelDesc& parent) {
    RectModelDesc m = parent;
    // Takes the length of the parent's full stream. Left unset, the word would become the length
    // of the mirror's shorter stream, and checkRectMirror would reject the pair.
    if (!m.headerWord) m.headerWord = static_cast<int32_t>(writeRectModel(parent).size());
    for (auto& s : m.stages) {
        for (auto& f : s.features) {
            // These kinds keep a valid shape when every rectangle is flipped, so their weights
            // stay untouched.
            if (!rectFirstGroup(f.kind)) {
                for (int32_t q = 0; q < rectWords(f.kind); ++q) f.rects[q] = flipRect(f.rects[q], parent.width);
                continue;
            }
            // Only the whole is flipped here; the parts are derived from it again. In a window of
            // 24, a whole at x = 2 of width 6 moves to x = 16. Its left half, flipped directly,
            // would land on x = 19, the right half, which rectShapeOk refuses. The canonical left
            // half at x = 16 covers the other side instead, and that reverses the sign of the
            // response.
            const RectWord whole = flipRect(f.rects[0], parent.width);
            const uint8_t hw = static_cast<uint8_t>(whole.width / 2);
            const uint8_t hh = static_cast<uint8_t>(whole.height / 2);
            f.rects[0] = whole;
            if (f.kind == CAS_RECT_EDGE_X) {
                f.rects[1] = RectWord{whole.x, whole.y, hw, whole.height};
            } else {
                // The branch for the checker: flipping swaps the diagonals, and rebuilding the top
                // left and bottom right quadrants again reverses the sign.
                f.rects[1] = RectWord{whole.x, whole.y, hw, hh};
                f.rects[2] = RectWord{static_cast<uint8_t>(whole.x + hw), static_cast<uint8_t>(whole.y + hh), hw, hh};
            }
            // The flip negates the response r. With loaded bias b' = 2^14 - 1 - b
            // the first shift gives exactly -u, and gain -g turns that back into the
            // parent's g x u, so the parent's table serves unchanged. Stored biases
            // are 8192 - loaded ones: stored 1 - bias.
            f.bias = wrapSub(1, f.bias);
            // For example, a stored bias of 100 is loaded as 8092. The mirror needs 16383 - 8092 =
            // 8291, which is stored as 8192 - 8291 = -99, the same as 1 - 100. Bias and gain have
            // to change together, as either one alone would alter the score.
            f.gain = wrapNeg(f.gain);
        }
    }
    return m;
}

// An empty result means that the parent could not be read; the reason is dropped because no error
// string is passed. The output is in mirror form and needs the same parent again when it is read.
std::vector<uint8_t> mirrorPointStream(const uint8_t* parent, size_t parentSize) {
    PointModelDesc p;
    if (!readPointModel(parent, parentSize, nullptr, 0, &p, nullptr)) return {};
    return writePointModel(mirrorPointModel(p), true);
}

std::vector<uint8_t> mirrorRectStream(const uint8_t* parent, size_t parentSize) {
    RectModelDesc p;
    if (!readRectModel(parent, parentSize, nullptr, 0, &p, nullptr)) return {};
    return writeRectModel(mirrorRectModel(p), true);
}

// Rounds up to whole words and leaves the padding zero: 5 bytes give 2 words, the last three bytes
// being 0. The bytes are copied as they are, so a word's numeric value depends on the host's byte
// order.
std::vector<uint32_t> toWords(const std::vector<uint8_t>& bytes) {
    std::vector<uint32_t> words((bytes.size() + 3) / 4, 0u);
    if (!bytes.empty()) std::memcpy(words.data(), bytes.data(), bytes.size());
    return words;
}

}  // namespace cas
