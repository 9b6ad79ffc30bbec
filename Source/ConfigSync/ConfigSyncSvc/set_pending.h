// A set pass's pending record, config/<name>: the keys of every object the pass was about
// to add, change or remove in the kernel when it last called it (with what the kernel drops
// along), kept until its table rewrite lands. While it is there, the kernel may or may not
// hold those objects whatever the store says. Keys only: never a name or a password.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

// One key per object: (id, 0) for id-keyed kinds, (first, second) for pair-keyed ones.
using PendingKey = std::pair<uint32_t, uint32_t>;
// A pass's record: one key list per section (the security pass has five: users, trusts,
// memberships, resource groups, group links; the alarm-group and tag-link passes one).
using PendingRecord = std::vector<std::vector<PendingKey>>;

// File names under the configuration directory.
inline constexpr std::string_view SET_PENDING_SECURITY = "sync_set_security";
inline constexpr std::string_view SET_PENDING_AM_GROUP = "sync_set_am_group";
inline constexpr std::string_view SET_PENDING_TAG_LINKS = "sync_set_tag_links";

// Layout (little-endian uint32 words): magic, version, section count, each section's key
// count, then the keys of every section in order, two words each.
inline constexpr uint32_t SET_PENDING_MAGIC = 0x50535A54u;  // "TZSP"
inline constexpr uint32_t SET_PENDING_VERSION = 1;

// Absent file: an empty record and 0. A file that cannot be opened or read: logged at
// level 4, kept, and its code returned; the pass must not call the kernel until it reads.
// Content that fails the layout check: logged at level 4, set aside as <name>.bad, an
// empty record and 0 (non-zero, with the file kept, when it cannot be set aside).
uint32_t set_pending_read(std::string_view name, PendingRecord& out);
// Durable on return (temporary file beside it, write, fsync, rename, fsync of the
// directory); a failure returns its code and leaves the previous record in place.
uint32_t set_pending_write(std::string_view name, const PendingRecord& record);
// Removes the record; a missing one is not an error.
uint32_t set_pending_clear(std::string_view name);

// Sorted, duplicate-free union of two sections.
std::vector<PendingKey> set_pending_union(std::vector<PendingKey> a, const std::vector<PendingKey>& b);
// True when `key` is in a sorted section.
bool set_pending_has(const std::vector<PendingKey>& sorted, PendingKey key);
