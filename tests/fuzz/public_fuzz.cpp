// Fuzz target over the public interface: one engine, one picture of a drawn format, size,
// pitches and planes (framed by guard bytes), and a drawn sequence of VPL_SetParam,
// VPL_FaceDetect (still, preview, unknown modes) and VPL_Process calls with refused
// allocations in between. After every call it checks that nothing was written outside the
// planes, that the host's picture record and the caller's face record are as the call
// promises, that the result flags claim nothing that did not happen, and at the end that
// every block went back to the host.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "api/porcelane.h"
#include "platform/picture_layout.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/support/counting_mem.h"
#include "tests/support/guarded_picture.h"

namespace {

using vpl_fuzz::Reader;
using vpl_test::CountingMem;
using vpl_test::GuardedPicture;

#define FUZZ_CHECK(condition, what)                                                         \
    do {                                                                                    \
        if (!(condition)) {                                                                 \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", what, __FILE__, __LINE__); \
            std::abort();                                                                   \
        }                                                                                   \
    } while (0)

int32_t g_cancelAt = 0;
int32_t g_answer = 0;
int32_t progress(int32_t percent, int32_t, int32_t) { return percent == g_cancelAt ? -2002 : g_answer; }

struct Setup {
    uint32_t format;
    int32_t width, height;
    uint8_t planeMode[3];
};

// Applies the drawn pitch and plane faults to a picture's record.
void spoil(GuardedPicture& pic, const Setup& s) {
    for (int p = 0; p < pic.planes() && p < 3; ++p) {
        switch (s.planeMode[p] & 3) {
        case 2:
            // A padded plane stays valid one byte shorter: lay it out again so the frame
            // check follows the new pitch; otherwise only the record is spoiled.
            if (!pic.setPitch(p, pic->pitch[p] - 1)) pic->pitch[p] -= 1;
            break;
        case 3: pic->plane[p] = nullptr; break;
        default: break;
        }
    }
}

// Luma bytes of every pixel outside the faces are as in the source (softening and the
// copy touch nothing else).
bool lumaOutsideFacesKept(const ImageBuffer& src, const ImageBuffer& dst, const vpl::PixelLayout& layout,
                          const RetouchParams& params) {
    if (layout.family != vpl::FormatFamily::Packed422 && layout.family != vpl::FormatFamily::Planar &&
        layout.family != vpl::FormatFamily::SemiPlanar) {
        return true;
    }
    for (int32_t y = 0; y < src.height; ++y) {
        for (int32_t x = 0; x < src.width; ++x) {
            bool inFace = false;
            for (int32_t i = 0; i < params.faceCount && !inFace; ++i) {
                const FaceRect& r = params.face[i];
                inFace = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
            }
            if (inFace) continue;
            // The last column of an odd packed row is half a pair: its luma byte is where
            // the table puts it only for the orders whose first pixel's luma comes first.
            if (layout.family == vpl::FormatFamily::Packed422 && (src.width & 1) && x == src.width - 1) continue;
            if (*vpl::lumaAddress(src, layout, x, y) != *vpl::lumaAddress(dst, layout, x, y)) return false;
        }
    }
    return true;
}

// True when the softening library can soften face i of this picture: a level of 1 or
// more and at least 4 x 4 pixels inside the part it works on (whole pixel pairs in the
// packed formats).
bool softenable(const RetouchParams& params, int32_t i, const ImageBuffer& image) {
    if (params.softenLevel[i] <= 0) return false;
    const vpl::PixelLayout* layout = vpl::acceptedLayout(image.format, vpl::kSoften);
    if (layout == nullptr) return false;
    const int32_t width = layout->family == vpl::FormatFamily::Packed422 ? (image.width & ~1) : image.width;
    const FaceRect& r = params.face[i];
    const int32_t right = r.right < width ? r.right : width;
    return right - r.left >= 4 && r.bottom - r.top >= 4;
}

class Session {
public:
    Session(const Setup& setup, const uint8_t* pool, size_t poolSize)
        : pool_(pool), poolSize_(poolSize) {
        // Every plane is padded alike (mode 1 of plane 0); plane 0 keeps one pitch for
        // both pictures, as VPL_Process asks.
        const int32_t padding = (setup.planeMode[0] & 3) == 1 ? (setup.planeMode[0] >> 2) % 13 + 1 : 0;
        for (auto& picture : pictures_) {
            picture = std::make_unique<GuardedPicture>(setup.format, setup.width, setup.height, padding);
        }
        pictures_[0]->fillFrom(pool_, poolSize_);
        pictures_[1]->fillPattern(7);
        spoil(*pictures_[0], setup);
        spoil(*pictures_[1], setup);
    }

    GuardedPicture& source() { return *pictures_[0]; }
    GuardedPicture& destination() { return *pictures_[1]; }

    void checkFrames() {
        FUZZ_CHECK(pictures_[0]->framesHold(), "a write outside the source planes");
        FUZZ_CHECK(pictures_[1]->framesHold(), "a write outside the destination planes");
    }

    void refill(uint8_t shift) {
        if (poolSize_ == 0) return;
        const size_t at = shift % poolSize_;
        pictures_[0]->fillFrom(pool_ + at, poolSize_ - at);
    }

private:
    const uint8_t* pool_;
    size_t poolSize_;
    std::unique_ptr<GuardedPicture> pictures_[2];
};

int32_t modeOf(uint8_t b) {
    if (b % 3 == 0) return VPL_MODE_STILL;
    if (b % 3 == 1) return VPL_MODE_PREVIEW;
    return b & 0x80 ? 0x10001 : 1;
}

void runSetParam(Reader& in, RetouchEngine* engine, const Setup& s) {
    RetouchParams p;
    std::memset(&p, 0, sizeof(p));
    p.faceCount = in.u8() % 12;
    p.redEye = in.u8() & 1;
    for (int32_t i = 0; i < p.faceCount && i < 10; ++i) {
        FaceRect& r = p.face[i];
        // 255 is the picture's edge, so faces on the last row and column are common;
        // the orientation byte's top bits push right or bottom one past it.
        r.left = in.u8() * s.width / 255;
        r.top = in.u8() * s.height / 255;
        r.right = in.u8() * s.width / 255;
        r.bottom = in.u8() * s.height / 255;
        const uint8_t orientation = in.u8();
        if (orientation & 0x80) r.right += 1;
        if (orientation & 0x40) r.bottom += 1;
        p.orientation[i] = (orientation & 0x3F) % 6;
        p.slimLevel[i] = static_cast<int8_t>(in.u8());
        p.eyeLevel[i] = static_cast<int8_t>(in.u8());
        p.softenLevel[i] = static_cast<int8_t>(in.u8());
    }
    RetouchParams before;
    FUZZ_CHECK(VPL_GetParam(engine, &before) == VPL_OK, "VPL_GetParam");
    const int32_t status = VPL_SetParam(engine, &p);
    RetouchParams after;
    FUZZ_CHECK(VPL_GetParam(engine, &after) == VPL_OK, "VPL_GetParam");
    if (status == VPL_OK) {
        FUZZ_CHECK(std::memcmp(&after, &p, sizeof(p)) == 0, "VPL_SetParam stores the block whole");
    } else {
        FUZZ_CHECK(std::memcmp(&after, &before, sizeof(p)) == 0, "a refused VPL_SetParam keeps the block");
    }
}

void runDetect(Reader& in, RetouchEngine* engine, Session& session, CountingMem& mem) {
    const int32_t mode = modeOf(in.u8());
    ImageBuffer& image = session.source().buffer();
    const ImageBuffer record = image;
    DetectedFaces faces;
    std::memset(&faces, 0x5A, sizeof(faces));
    DetectedFaces untouched = faces;
    const size_t blocksBefore = mem.liveBlocks();
    const int32_t status = VPL_FaceDetect(engine, &image, mode, &faces);
    session.checkFrames();
    // A picture whose planes do not hold the format's rows never reaches an engine.
    const vpl::PixelLayout* reads =
        vpl::acceptedLayout(image.format, mode == VPL_MODE_PREVIEW ? vpl::kTrack : vpl::kDetect);
    if ((mode == VPL_MODE_STILL || mode == VPL_MODE_PREVIEW) && reads != nullptr &&
        !vpl::pictureHoldsLayout(image, *reads)) {
        FUZZ_CHECK(status == VPL_ERR_INVALID_ARG, "a picture without its planes was not refused");
    }
    FUZZ_CHECK(std::memcmp(&record, &image, sizeof(image)) == 0, "VPL_FaceDetect changed the host's record");
    if (mode == VPL_MODE_STILL) {
        FUZZ_CHECK(mem.liveBlocks() == blocksBefore, "still detection keeps a block");
        FUZZ_CHECK(!mem.refused() || status != VPL_OK, "a refused block in still detection reported as success");
    }
    if (status != VPL_OK || (mode != VPL_MODE_STILL && mode != VPL_MODE_PREVIEW)) {
        FUZZ_CHECK(std::memcmp(&faces, &untouched, sizeof(faces)) == 0, "a failed or no-op detection wrote faces");
        return;
    }
    FUZZ_CHECK(faces.count >= 0 && faces.count <= 10, "face count outside 0 to 10");
    for (int32_t i = 0; i < faces.count; ++i) {
        const FaceRect& r = faces.face[i];
        FUZZ_CHECK(r.left >= 0 && r.top >= 0 && r.right <= image.width && r.bottom <= image.height,
                   "a detected face outside the picture");
        FUZZ_CHECK(r.left <= r.right && r.top <= r.bottom, "an inverted detected face");
        FUZZ_CHECK(faces.orientation[i] >= 1 && faces.orientation[i] <= 4, "an orientation outside 1 to 4");
    }
}

void runProcess(Reader& in, RetouchEngine* engine, Session& session) {
    const int32_t mode = modeOf(in.u8());
    const bool inPlace = (in.u8() & 1) != 0;
    const uint8_t answer = in.u8();
    g_cancelAt = answer >= 1 && answer <= 3 ? 25 * (answer == 3 ? 4 : answer) : 0;
    g_answer = answer > 3 ? static_cast<int8_t>(answer) : 0;
    ProgressCallback callback = answer == 0 ? nullptr : progress;

    ImageBuffer& src = session.source().buffer();
    ImageBuffer& dst = inPlace ? src : session.destination().buffer();
    std::vector<std::vector<uint8_t>> sourceRows;
    for (int p = 0; p < session.source().planes(); ++p) sourceRows.push_back(session.source().rowsOf(p));
    RetouchParams params;
    FUZZ_CHECK(VPL_GetParam(engine, &params) == VPL_OK, "VPL_GetParam");
    RetouchResult before;
    FUZZ_CHECK(VPL_GetResult(engine, &before) == VPL_OK, "VPL_GetResult");
    const ImageBuffer srcRecord = src;

    const int32_t status = VPL_Process(engine, &src, &dst, mode, callback);
    session.checkFrames();
    const vpl::PixelLayout* copied = vpl::acceptedLayout(src.format, vpl::kPipeline);
    if (copied != nullptr && !vpl::pictureHoldsLayout(src, *copied)) {
        FUZZ_CHECK(status == VPL_ERR_INVALID_ARG, "a picture without its planes was not refused");
    }
    if (mode != VPL_MODE_STILL && mode != VPL_MODE_PREVIEW) FUZZ_CHECK(status == VPL_ERR_INVALID_ARG, "unknown mode");
    FUZZ_CHECK(std::memcmp(&srcRecord, &src, sizeof(src)) == 0, "VPL_Process changed the source record");

    RetouchResult after;
    FUZZ_CHECK(VPL_GetResult(engine, &after) == VPL_OK, "VPL_GetResult");
    const int32_t* b = &before.redEyeDone;
    const int32_t* a = &after.redEyeDone;
    for (int k = 0; k < 31; ++k) {
        FUZZ_CHECK(a[k] == 0 || a[k] == 1, "a flag other than 0 and 1");
        FUZZ_CHECK(a[k] >= b[k], "a flag was cleared");
    }
    // A flag newly set claims an effect that could have run.
    if (after.redEyeDone > before.redEyeDone) FUZZ_CHECK(params.redEye != 0, "red-eye flag with red-eye off");
    for (int32_t i = 0; i < 10; ++i) {
        if (after.slimmed[i] > before.slimmed[i]) FUZZ_CHECK(params.slimLevel[i] != 0, "slim flag at level 0");
        if (after.eyesEnlarged[i] > before.eyesEnlarged[i]) FUZZ_CHECK(params.eyeLevel[i] != 0, "eye flag at level 0");
        if (after.softened[i] > before.softened[i]) {
            FUZZ_CHECK(i < params.faceCount, "a soften flag for an uncounted face");
            FUZZ_CHECK(softenable(params, i, src), "a soften flag for a face that cannot be softened");
        }
    }
    if (status != VPL_OK && status != -2002) return;
    if (inPlace || session.source().planes() < 1) return;
    const vpl::PixelLayout* layout = vpl::acceptedLayout(src.format, vpl::kPipeline);
    if (layout == nullptr || !vpl::pictureHoldsLayout(src, *layout) || !vpl::pictureHoldsLayout(dst, *layout)) return;
    for (int p = 0; p < session.source().planes(); ++p) {
        FUZZ_CHECK(session.source().rowsOf(p) == sourceRows[p], "the source picture was changed");
    }
    bool reshaping = params.redEye != 0;
    for (int32_t i = 0; i < params.faceCount && i < 10; ++i) {
        reshaping = reshaping || params.slimLevel[i] != 0 || params.eyeLevel[i] != 0;
    }
    if (reshaping || params.faceCount <= 0 || params.faceCount > 10) return;
    // Only softening ran: the copy is exact outside the faces, and a picture that differs
    // from its source was softened and says so.
    FUZZ_CHECK(lumaOutsideFacesKept(src, dst, *layout, params), "luma changed outside the faces");
    bool changed = false;
    for (int p = 0; p < session.source().planes(); ++p) {
        changed = changed || session.destination().rowsOf(p) != sourceRows[p];
    }
    if (changed) {
        bool flagged = false;
        for (int32_t i = 0; i < params.faceCount; ++i) flagged = flagged || after.softened[i] != 0;
        FUZZ_CHECK(flagged, "pixels were softened without a flag");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    Setup setup;
    const uint8_t selector = in.u8();
    setup.format = selector == 0xFF ? in.u32() : vpl_fuzz::kFuzzFormats[selector % vpl_fuzz::kFormatCount];
    setup.width = 1 + in.u16() % vpl_fuzz::kMaxSide;
    setup.height = 1 + in.u16() % vpl_fuzz::kMaxSide;
    for (uint8_t& m : setup.planeMode) m = in.u8();
    const uint8_t initFailure = in.u8();
    const int ops = 1 + in.u8() % vpl_fuzz::kMaxOps;
    // The operations are read lazily; the pixel pool is what the whole input leaves after
    // them, so read them into a list first.
    struct Op {
        uint8_t code;
        std::vector<uint8_t> args;
    };
    std::vector<Op> list;
    for (int k = 0; k < ops; ++k) {
        Op op;
        op.code = in.u8() % vpl_fuzz::kOpCount;
        size_t argc = 1;
        if (op.code == vpl_fuzz::kSetParam) {
            const uint8_t count = in.u8();
            op.args.push_back(count);
            argc = 2 + 8 * ((count % 12) < 10 ? count % 12 : 10);
        } else if (op.code == vpl_fuzz::kProcess) {
            argc = 3;
        }
        while (op.args.size() < argc) op.args.push_back(in.u8());
        list.push_back(op);
    }

    CountingMem mem;
    RetouchEngine* engine = nullptr;
    if (initFailure != 0) mem.failAt(initFailure);
    const int32_t init = VPL_Init(mem.handle(), &engine);
    mem.reset();
    if (init != VPL_OK) {
        FUZZ_CHECK(engine == nullptr, "a failed VPL_Init left an engine");
        FUZZ_CHECK(init == VPL_ERR_NO_MEMORY || init == VPL_ERR_START_OR_CANCEL, "VPL_Init failed with another code");
        FUZZ_CHECK(mem.liveBlocks() == 0 && mem.badFrees() == 0, "a failed VPL_Init leaked");
        return 0;
    }
    Session session(setup, in.rest(), in.restSize());
    for (const Op& op : list) {
        Reader args(op.args.data(), op.args.size());
        switch (op.code) {
        case vpl_fuzz::kSetParam: runSetParam(args, engine, setup); break;
        case vpl_fuzz::kDetect: runDetect(args, engine, session, mem); break;
        case vpl_fuzz::kProcess: runProcess(args, engine, session); break;
        case vpl_fuzz::kFailAt: mem.failAt(args.u8()); continue;
        case vpl_fuzz::kFailFrom: {
            const uint8_t n = args.u8();
            mem.failFrom(n == 0 ? 1 : n);
            continue;
        }
        case vpl_fuzz::kRefill: session.refill(args.u8()); continue;
        default: break;
        }
        // A refusal applies to the one call after it.
        mem.reset();
    }
    FUZZ_CHECK(VPL_Uninit(&engine) == VPL_OK && engine == nullptr, "VPL_Uninit");
    FUZZ_CHECK(mem.liveBlocks() == 0, "blocks left after VPL_Uninit");
    FUZZ_CHECK(mem.badFrees() == 0, "a block freed that the host never gave");
    return 0;
}
