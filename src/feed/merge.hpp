#pragma once
// Ids of records that come from several sources (TXC documents converted into one feed, GTFS
// feeds merged into one) and must not collide in the output.
//
// The rules, the same for every kind of record: a record keeps its own id unless an earlier
// source gave that id to a different record; then its id is qualified (`qualify`) by a text
// naming where it comes from. A record identical to the one already holding the id (same
// identity) is the same record: it is written once. What counts as identity is the caller's: an
// operator's key for agencies, the whole record for records merged as they are.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velora_feed {

// One id changed by a merge, as a merge reports it.
struct Conflict {
    std::string file;         // the GTFS file (or kind of record) of the id: "agency.txt"
    std::string original_id;  // as the source gave it
    std::string source;       // the document or feed the record came from
    std::string new_id;       // as written
    std::string reason;
};

// `qualifier` + ":" + `id`, with ":2", ":3"... added for the `attempt`-th try (from 1): the
// candidates a clash is resolved with, in order.
std::string qualify(std::string_view qualifier, std::string_view id, unsigned attempt = 1);

// The ids of one kind of record in a merged output and the identity of the record each names.
class IdSpace {
  public:
    enum class Outcome : uint8_t {
        Kept,       // the id was free: the record keeps it
        Same,       // an identical record holds the id (or its qualified form): written once
        Qualified,  // the id names another record: the record takes a qualified id
    };
    struct Claim {
        Outcome outcome;
        std::string id;  // the id the record is written under
    };

    // The id a record of `identity` that its source calls `id` is written under: `id` itself
    // when free or held by the same identity, else the first of `qualify(qualifier, id, 1, 2,
    // ...)` that is free or held by the same identity.
    Claim claim(std::string_view id, std::string_view identity, std::string_view qualifier);

    // The id an earlier record of `identity` was written under, whatever its source called it;
    // nothing when there is none. The first id claimed for an identity is the one answered.
    std::optional<std::string_view> id_of(std::string_view identity) const;

    // The identity of the record written under `id`, or nothing.
    std::optional<std::string_view> identity_at(std::string_view id) const;

    size_t size() const noexcept { return identity_of_id_.size(); }

  private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    struct Eq {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
    };
    using Map = std::unordered_map<std::string, std::string, Hash, Eq>;
    Map identity_of_id_;  // id -> identity
    Map id_of_identity_;  // identity -> the first id written for it
};

}  // namespace velora_feed
