// The wire between the kernel library and the kernel (here the stand-in kernel).
// Request: u32 body length, u16 operation, u16 0, body. Reply: u32 body length, u32 code,
// body. Everything little-endian; structures travel byte for byte, texts as u32 length and
// bytes, lists as u32 count and the elements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

enum class DnOp : uint16_t {
    Ping = 1,
    PtAddTags,
    SpcAddTag,
    CaAddTag,
    AmAddTag,
    StAddTagV2,
    PtModifyTagProp,
    SpcModifyTagProp,
    CaModifyTagProp,
    AmModifyTagProp,
    StModifyTagPropV2,
    PtDeleteTag,
    SpcDeleteTag,
    StDeleteTag,
    CaDeleteTag,
    AmDeleteTag,
    AmAddGroup,
    AmDeleteGroup,
    ScAddUser,
    ScDeleteUser,
    ScResetPassword,
    ScAddUserToGroup,
    ScDeleteUserFromGroup,
    ScAddTrust,
    ScDeleteTrust,
    ScAddResourceGroup,
    ScDeleteResourceGroup,
    ScModifyResourceGroup,
    ScAddResourceGroupToGroup,
    ScDeleteResourceGroupFromGroup,
    ScAddResourceGroupsToTags,
    ScDeleteResourceGroupsFromTags,
    ScUpdateReadGroupId,
    Count_
};

constexpr size_t DN_REQUEST_HEADER_SIZE = 8;
constexpr size_t DN_REPLY_HEADER_SIZE = 8;
constexpr uint32_t DN_MAX_BODY = 64u << 20;

// The library call's own name ("pt_add_tags"); nullptr for an unknown operation.
const char* dn_op_name(DnOp op);
// The operation of a call name; false when there is none.
bool dn_op_from_name(std::string_view name, DnOp* op);

class DnWriter {
public:
    void u32(uint32_t v) { put(&v, 4); }
    void u64(uint64_t v) { put(&v, 8); }
    void i32(int32_t v) { put(&v, 4); }
    void bytes(const void* p, size_t n) { put(p, n); }
    void text(const char* s) {
        const size_t n = s ? std::strlen(s) : 0;
        u32(static_cast<uint32_t>(n));
        put(s, n);
    }
    std::vector<unsigned char>& data() { return buf_; }

private:
    void put(const void* p, size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        buf_.insert(buf_.end(), b, b + n);
    }
    std::vector<unsigned char> buf_;
};

// Reads in order; once short, every later read fails and ok() is false.
class DnReader {
public:
    DnReader(const unsigned char* p, size_t n) : p_(p), n_(n) {}
    bool u32(uint32_t* v) { return get(v, 4); }
    bool u64(uint64_t* v) { return get(v, 8); }
    bool i32(int32_t* v) { return get(v, 4); }
    bool bytes(void* out, size_t n) { return get(out, n); }
    bool text(std::string* s) {
        uint32_t n = 0;
        if (!u32(&n) || n > n_ - pos_) return fail();
        s->assign(reinterpret_cast<const char*>(p_ + pos_), n);
        pos_ += n;
        return true;
    }
    bool ok() const { return ok_; }
    size_t left() const { return n_ - pos_; }

private:
    bool get(void* out, size_t n) {
        if (!ok_ || n > n_ - pos_) return fail();
        std::memcpy(out, p_ + pos_, n);
        pos_ += n;
        return true;
    }
    bool fail() {
        ok_ = false;
        return false;
    }
    const unsigned char* p_;
    size_t n_;
    size_t pos_ = 0;
    bool ok_ = true;
};

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the wire is written in host order");
