// Builds a mixed, deterministic data set for the test peer: N tags in blocks
// of one kind, and a few of every security kind, alarm groups and tag links.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "CcPeer/CcPeerDataSet.h"

namespace ccpeer {

struct GeneratorOptions {
    uint32_t tags = 1000;
    uint32_t block = 100;  // consecutive tags of one kind
    std::vector<TagKind> kinds = {TagKind::Pt, TagKind::Am, TagKind::St, TagKind::Ca,
                                  TagKind::Spc};  // the cycle of blocks
    uint32_t first_tag_id = 1;
    uint32_t seed = 1;
    uint32_t am_groups = 6;
    uint32_t users = 4;
    uint32_t trusts = 3;
    uint32_t user_groups = 6;  // user-to-group memberships
    uint32_t resource_groups = 4;
    uint32_t group_resource_groups = 4;
    std::optional<uint32_t> tag_links;  // default: one per 10 tags, at least 1
    uint32_t datanode_id = 1;
    uint32_t read_group_id = 1;
};

// Tag ids run from first_tag_id up, one per tag; every tag takes the next
// tag version, so the tag version ends at the number of tags.
CcPeerDataSet generate_data_set(const GeneratorOptions& options);

// A tag of the kind filled the way the generator fills it (tests build
// single tags with it); `pick` is the random source's next value.
PeerTag generate_tag(TagKind kind, uint32_t id, uint32_t pick, const CcPeerDataSet& context);

}  // namespace ccpeer
