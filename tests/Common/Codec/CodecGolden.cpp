// Golden frames for the cross-check against an independent protobuf implementation.
//
//   codec_golden write DIR   writes req_N.bin and rep_N.bin for every command: the
//                            request with val 7, the success reply (val 5 for the
//                            always-body replies), bodies from the sample values
//   codec_golden write-nan DIR   the same frames with every float and double a NaN
//                            (seeds for the fuzzer; not part of the cross-check)
//   codec_golden check DIR   decodes py_req_N.bin and py_rep_N.bin, written by the
//                            other side on the same rules, and compares the result
//                            with the samples; exits 1 on any difference
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "Common/Codec/CodecSamples.h"
#include "Common/Codec/Commands.h"
#include "Common/Codec/FrameDecoders.h"
#include "Common/Codec/FrameEncoders.h"

using codec_samples::sample;
using codec_samples::sample_list;

namespace {

// Every request header carries val 7. Replies whose body is always sent use result 5, and the
// check expects 5 back as the decode result for those replies.
constexpr int32_t kRequestVal = 7;
constexpr int32_t kAlwaysVal = 5;
// The body used for raw-byte replies, both when writing and when comparing.
const Bytes kRaw = {'a', 'b', 'c'};

// g_dir is set once from the command line. g_failures decides the exit code, and g_checked counts
// the frames that were found.
std::string g_dir;
int g_failures = 0;
int g_checked = 0;

// Builds DIR/name.bin; check adds the py_ prefix before calling this.
std::string path(const std::string& name) { return g_dir + "/" + name + ".bin"; }

// Opens the file for binary output, truncating any earlier frame of the same name, and writes the
// frame bytes as they are.
void put(const std::string& name, const Bytes& frame) {
    std::ofstream out(path(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
}

// Returns false when the file cannot be opened; otherwise the whole file replaces the contents of
// frame.
bool get(const std::string& name, Bytes& frame) {
    std::ifstream in(path(name), std::ios::binary);
    if (!in) return false;
    frame.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Reports to stderr and counts the failure; main exits with 1 when any failure was counted.
void fail(const std::string& name, const std::string& what) {
    std::fprintf(stderr, "FAIL %s: %s\n", name.c_str(), what.c_str());
    ++g_failures;
}

uint32_t size_of(const Bytes& f) { return static_cast<uint32_t>(f.size()); }

// Reads py_<name>; `decode` returns the result and whether the output equals the sample.
template <class Decode>
void check(const std::string& name, uint32_t want_rc, Decode decode) {
    // A missing file counts as a failure but not as a checked frame. A wrong result code returns
    // before the value comparison, so each frame adds at most one failure.
    Bytes f;
    if (!get("py_" + name, f)) return fail(name, "missing");
    ++g_checked;
    bool same = false;
    const uint32_t rc = decode(f, same);
    if (rc != want_rc) return fail(name, "result " + std::to_string(rc));
    if (!same) fail(name, "decoded value differs from the sample");
}

// A header-only frame must decode to class 0, the command number as cmd, the given val and an
// empty body.
void check_header_only(const std::string& name, int32_t cmd, int32_t val) {
    check(name, 0, [&](const Bytes& f, bool& same) {
        FrameHeader h;
        const uint32_t rc = decode_header_frame(f.data(), size_of(f), h);
        same = h.proto_class == 0 && h.cmd == cmd && h.val == val && h.body_size == 0;
        return rc;
    });
}

// Decodes into a value-initialized T and compares it with the expected sample by ==.
template <class T, class Dec>
void check_value(const std::string& name, uint32_t want_rc, const T& want, Dec dec) {
    check(name, want_rc, [&](const Bytes& f, bool& same) {
        T got{};
        const uint32_t rc = dec(f.data(), size_of(f), got);
        same = got == want;
        return rc;
    });
}


}  // namespace

// ---- write ----
#define TZ_REQ_W_Hdr(N, M, T) { Bytes f; encode_request_##N(kRequestVal, f); put("req_" #N, f); }
// Each request kind in CommandTable.def selects one of these writers. The U32 and Str kinds reuse
// Body with the fixed SingleUint32 or SingleString message and the plain value type, and Own
// expands to nothing.
#define TZ_REQ_W_Body(N, M, T) { Bytes f; encode_request_##N(kRequestVal, sample<proto::M, T>(), f); put("req_" #N, f); }
#define TZ_REQ_W_BodyV TZ_REQ_W_Body
#define TZ_REQ_W_U32(N, M, T) TZ_REQ_W_Body(N, SingleUint32, uint32_t)
#define TZ_REQ_W_U32Ref TZ_REQ_W_U32
#define TZ_REQ_W_U32Z TZ_REQ_W_U32
#define TZ_REQ_W_Str(N, M, T) TZ_REQ_W_Body(N, SingleString, std::string)
#define TZ_REQ_W_Vec(N, M, T) { Bytes f; encode_request_##N(kRequestVal, sample_list<proto::M, T>(), f); put("req_" #N, f); }
#define TZ_REQ_W_VecV TZ_REQ_W_Vec
#define TZ_REQ_W_Own(N, M, T)

// Replies are written with result 0, except the Always kinds, which use kAlwaysVal. AlwaysVecOL
// passes the output buffer before the list, and AlwaysVecLO passes it after.
#define TZ_REP_W_Hdr(N, M, T) { Bytes f; encode_reply_##N(0, f); put("rep_" #N, f); }
#define TZ_REP_W_Body(N, M, T) { Bytes f; encode_reply_##N(0, sample<proto::M, T>(), f); put("rep_" #N, f); }
#define TZ_REP_W_U32(N, M, T) TZ_REP_W_Body(N, SingleUint32, uint32_t)
#define TZ_REP_W_U32Req TZ_REP_W_U32
#define TZ_REP_W_U32ReqZ TZ_REP_W_U32
#define TZ_REP_W_I32Req(N, M, T) TZ_REP_W_Body(N, SingleInt32, int32_t)
#define TZ_REP_W_Str(N, M, T) TZ_REP_W_Body(N, SingleString, std::string)
#define TZ_REP_W_Vec(N, M, T) { Bytes f; encode_reply_##N(0, sample_list<proto::M, T>(), f); put("rep_" #N, f); }
#define TZ_REP_W_AlwaysVecOL(N, M, T) { Bytes f; encode_reply_##N(kAlwaysVal, f, sample_list<proto::M, T>()); put("rep_" #N, f); }
#define TZ_REP_W_AlwaysVecLO(N, M, T) { Bytes f; encode_reply_##N(kAlwaysVal, sample_list<proto::M, T>(), f); put("rep_" #N, f); }
#define TZ_REP_W_AlwaysBody(N, M, T) { Bytes f; encode_reply_##N(kAlwaysVal, sample<proto::M, T>(), f); put("rep_" #N, f); }
#define TZ_REP_W_Raw(N, M, T) { Bytes f; encode_reply_##N(0, kRaw, f); put("rep_" #N, f); }
#define TZ_REP_W_Own(N, M, T)

// Each TZ_CMD row in CommandTable.def expands to the request writer and the reply writer named by
// its kinds; the frames encoded by hand follow.
static void write_all() {
#define TZ_CMD(N, RQ, RQM, RQT, RP, RPM, RPT) TZ_REQ_W_##RQ(N, RQM, RQT) TZ_REP_W_##RP(N, RPM, RPT)
#include "Common/Codec/CommandTable.def"
#undef TZ_CMD
    // One buffer serves every hand-written frame below, each encoded and then written under its
    // own name.
    Bytes f;
    encode_reply_159_ds_state(0, sample_list<proto::VecDsStateInfo, DsStateInfoRecord>(), f);
    put("rep_159_ds", f);
    // The 358 and 359 values come from fill_message and are converted by from_message, the same
    // way check_all derives its expected values, so both sides agree.
    proto::TagNumQueryAccess access;
    codec_samples::fill_message(access);
    std::string user;
    std::vector<FilterItemInfo> filters;
    from_message(access, user, filters);
    encode_request_358(kRequestVal, user, filters, f);
    put("req_358", f);
    proto::TagQueryTagsCondAccessIn cond_access;
    codec_samples::fill_message(cond_access);
    TagQueryTagsCondInInfo cond;
    from_message(cond_access, cond, user);
    encode_request_359(kRequestVal, user, cond, f);
    put("req_359", f);
    // Command 451 is written as a header-only request and an int32 reply.
    encode_request_451(kRequestVal, f);
    put("req_451", f);
    encode_reply_451(0, sample<proto::SingleInt32, int32_t>(), f);
    put("rep_451", f);
}

// ---- check ----
#define TZ_REQ_C_Hdr(N, M, T) check_header_only("req_" #N, N, kRequestVal);
#define TZ_REQ_C_Body(N, M, T) check_value("req_" #N, 0, sample<proto::M, T>(), &decode_request_##N);
#define TZ_REQ_C_BodyV TZ_REQ_C_Body
#define TZ_REQ_C_U32(N, M, T) TZ_REQ_C_Body(N, SingleUint32, uint32_t)
#define TZ_REQ_C_U32Ref TZ_REQ_C_U32
#define TZ_REQ_C_U32Z TZ_REQ_C_U32
#define TZ_REQ_C_Str(N, M, T) TZ_REQ_C_Body(N, SingleString, std::string)
#define TZ_REQ_C_Vec(N, M, T) check_value("req_" #N, 0, sample_list<proto::M, T>(), &decode_request_##N);
#define TZ_REQ_C_VecV TZ_REQ_C_Vec
#define TZ_REQ_C_Own(N, M, T)

// For header-only replies only the result code is compared, so same is forced to true.
#define TZ_REP_C_Hdr(N, M, T) \
    check("rep_" #N, 0, [](const Bytes& f, bool& same) { same = true; return decode_reply_##N(f.data(), size_of(f)); });
#define TZ_REP_C_Body(N, M, T) check_value("rep_" #N, 0, sample<proto::M, T>(), &decode_reply_##N);
#define TZ_REP_C_U32(N, M, T) TZ_REP_C_Body(N, SingleUint32, uint32_t)
#define TZ_REP_C_U32Req TZ_REP_C_U32
#define TZ_REP_C_U32ReqZ TZ_REP_C_U32
#define TZ_REP_C_I32Req(N, M, T) TZ_REP_C_Body(N, SingleInt32, int32_t)
#define TZ_REP_C_Str(N, M, T) TZ_REP_C_Body(N, SingleString, std::string)
#define TZ_REP_C_Vec(N, M, T) check_value("rep_" #N, 0, sample_list<proto::M, T>(), &decode_reply_##N);
// The Always kinds must decode to kAlwaysVal instead of 0, and the two argument orders decode
// alike.
#define TZ_REP_C_AlwaysVecOL(N, M, T) check_value("rep_" #N, kAlwaysVal, sample_list<proto::M, T>(), &decode_reply_##N);
#define TZ_REP_C_AlwaysVecLO TZ_REP_C_AlwaysVecOL
#define TZ_REP_C_AlwaysBody(N, M, T) check_value("rep_" #N, kAlwaysVal, sample<proto::M, T>(), &decode_reply_##N);
#define TZ_REP_C_Raw(N, M, T) check_value("rep_" #N, 0, kRaw, &decode_reply_##N);
#define TZ_REP_C_Own(N, M, T)

// Walks the same command table as write_all, then checks the hand-written frames, using the same
// file names.
static void check_all() {
#define TZ_CMD(N, RQ, RQM, RQT, RP, RPM, RPT) TZ_REQ_C_##RQ(N, RQM, RQT) TZ_REP_C_##RP(N, RPM, RPT)
#include "Common/Codec/CommandTable.def"
#undef TZ_CMD
    check_value("rep_159_ds", 0, sample_list<proto::VecDsStateInfo, DsStateInfoRecord>(),
                &decode_reply_159_ds_state);
    // The expected name and filters are rebuilt from fill_message, matching how write_all produced
    // its own 358 frame.
    check("req_358", 0, [](const Bytes& f, bool& same) {
        proto::TagNumQueryAccess msg;
        codec_samples::fill_message(msg);
        std::string want_user, user;
        std::vector<FilterItemInfo> want, got;
        from_message(msg, want_user, want);
        const uint32_t rc = decode_request_358(f.data(), size_of(f), user, got);
        same = user == want_user && got == want;
        return rc;
    });
    check("req_359", 0, [](const Bytes& f, bool& same) {
        proto::TagQueryTagsCondAccessIn msg;
        codec_samples::fill_message(msg);
        std::string want_user, user;
        TagQueryTagsCondInInfo want, got;
        from_message(msg, want, want_user);
        const uint32_t rc = decode_request_359(f.data(), size_of(f), got, user);
        same = user == want_user && got == want;
        return rc;
    });
    check_header_only("req_451", 451, kRequestVal);
    check_value("rep_451", 0, sample<proto::SingleInt32, int32_t>(), &decode_reply_451);
}

// Needs exactly a mode and a directory; a wrong argument count or an unknown mode exits with 2.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: codec_golden write|write-nan|check DIR\n");
        return 2;
    }
    g_dir = argv[2];
    const std::string mode = argv[1];
    if (mode == "write" || mode == "write-nan") {
        // The NaN switch is set before any sample is built, so write-nan changes every float and
        // double in the frames; the write modes always exit with 0.
        codec_samples::nan_floats() = mode == "write-nan";
        write_all();
        return 0;
    }
    if (mode == "check") {
        check_all();
        std::printf("checked %d frames, %d failures\n", g_checked, g_failures);
        return g_failures == 0 ? 0 : 1;
    }
    std::fprintf(stderr, "usage: codec_golden write|write-nan|check DIR\n");
    return 2;
}
