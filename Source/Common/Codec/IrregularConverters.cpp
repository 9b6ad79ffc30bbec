// Converters that do not follow the family rules: the rename request with its
// two name lists, and the two queries whose user name travels beside a record.
#include "Common/Codec/Converters.h"

#include "Common/Codec/CodecCharset.h"

namespace {

void texts_to_list(const std::vector<std::string>& texts, proto::VecString& list) {
    auto& members = *list.mutable_member();
    members.Reserve(static_cast<int>(texts.size()));
    for (const auto& text : texts) members.Add()->set_value(codec_text_to_wire(text));
}

void list_to_texts(const proto::VecString& list, std::vector<std::string>& texts) {
    const auto& members = list.member();
    texts.resize(static_cast<size_t>(members.size()));
    for (int i = 0; i < members.size(); ++i)
        texts[static_cast<size_t>(i)] = codec_text_from_wire(members.Get(i).value());
}

void filters_to_list(const std::vector<FilterItemInfo>& filters, proto::VecFilterItem& list) {
    auto& members = *list.mutable_member();
    members.Reserve(static_cast<int>(filters.size()));
    for (const auto& item : filters) to_message(item, *members.Add());
}

void list_to_filters(const proto::VecFilterItem& list, std::vector<FilterItemInfo>& filters) {
    const auto& members = list.member();
    filters.resize(static_cast<size_t>(members.size()));
    for (int i = 0; i < members.size(); ++i)
        from_message(members.Get(i), filters[static_cast<size_t>(i)]);
}

}  // namespace

// ntagnum is the caller's, not derived from the lists; each list is walked over
// its own length, so lists of different lengths never read past either one.
void to_message(const TagUpdateTagNamesInInfo& rec, proto::TagUpdateTagNamesIn& msg) {
    msg.Clear();
    msg.set_ntagnum(rec.ntagnum);
    texts_to_list(rec.vec_oldtagnames, *msg.mutable_vec_oldtagnames());
    texts_to_list(rec.vec_newtagnames, *msg.mutable_vec_newtagnames());
}

// Only ntagnum is reset; a list whose field is absent keeps what the record held.
void from_message(const proto::TagUpdateTagNamesIn& msg, TagUpdateTagNamesInInfo& rec) {
    rec.ntagnum = 0;
    if (msg.has_ntagnum()) rec.ntagnum = msg.ntagnum();
    if (msg.has_vec_oldtagnames()) list_to_texts(msg.vec_oldtagnames(), rec.vec_oldtagnames);
    if (msg.has_vec_newtagnames()) list_to_texts(msg.vec_newtagnames(), rec.vec_newtagnames);
}

void to_message(const std::string& username, const std::vector<FilterItemInfo>& filters,
                proto::TagNumQueryAccess& msg) {
    msg.Clear();
    msg.set_username(codec_text_to_wire(username));
    filters_to_list(filters, *msg.mutable_vec_filter_item());
}

// The user name is taken whether present or not; absent filters give none.
void from_message(const proto::TagNumQueryAccess& msg, std::string& username,
                  std::vector<FilterItemInfo>& filters) {
    filters.clear();
    username = codec_text_from_wire(msg.username());
    list_to_filters(msg.vec_filter_item(), filters);
}

void to_message(const std::string& username, const TagQueryTagsCondInInfo& rec,
                proto::TagQueryTagsCondAccessIn& msg) {
    msg.Clear();
    msg.set_username(codec_text_to_wire(username));
    msg.set_tag_clas_mask(rec.tag_clas_mask);
    filters_to_list(rec.vec_filter_item, *msg.mutable_vec_filter_item());
    msg.set_prop_mask(rec.prop_mask);
    msg.set_start(rec.start);
    msg.set_capacity(rec.capacity);
}

// The user name always; the other five fields only when present.
void from_message(const proto::TagQueryTagsCondAccessIn& msg, TagQueryTagsCondInInfo& rec,
                  std::string& username) {
    rec.reset();
    username = codec_text_from_wire(msg.username());
    if (msg.has_tag_clas_mask()) rec.tag_clas_mask = msg.tag_clas_mask();
    if (msg.has_vec_filter_item()) list_to_filters(msg.vec_filter_item(), rec.vec_filter_item);
    if (msg.has_prop_mask()) rec.prop_mask = msg.prop_mask();
    if (msg.has_start()) rec.start = msg.start();
    if (msg.has_capacity()) rec.capacity = msg.capacity();
}
