/*
 * Resolves the ids of records merged from several sources by keeping two maps in step: id to the
 * identity holding it, and identity to the first id written for it. `claim` tries the source's own
 * id, then each qualified candidate in turn, and records the first free one in both maps. `id_of`
 * and `identity_at` only read the maps and answer views of the strings the maps hold.
 */
#include "feed/merge.hpp"

namespace velora_feed {

// For example, qualifier "a" and id "x" give "a:x" at attempt 1 and "a:x:2" at attempt 2.
std::string qualify(std::string_view qualifier, std::string_view id, unsigned attempt) {
    std::string out;
    out.reserve(qualifier.size() + id.size() + 8);
    out.append(qualifier).append(":").append(id);
    if (attempt > 1) out.append(":").append(std::to_string(attempt));
    return out;
}

IdSpace::Claim IdSpace::claim(std::string_view id, std::string_view identity,
                              std::string_view qualifier) {
    // Answers nothing only when another identity holds `candidate`, which sends the caller on to
    // the next candidate. `try_emplace` leaves an identity's first id in place when that identity
    // later claims another id.
    auto take = [&](std::string candidate, Outcome outcome) -> std::optional<Claim> {
        auto it = identity_of_id_.find(std::string_view(candidate));
        if (it == identity_of_id_.end()) {
            identity_of_id_.emplace(candidate, std::string(identity));
            id_of_identity_.try_emplace(std::string(identity), candidate);
            return Claim{outcome, std::move(candidate)};
        }
        // A qualified candidate held by the same identity also counts as Same, so a record met
        // again reuses its qualified id.
        if (it->second == identity) return Claim{Outcome::Same, std::move(candidate)};
        return std::nullopt;
    };
    if (auto c = take(std::string(id), Outcome::Kept)) return std::move(*c);
    // A candidate is refused only when another identity holds it, and each id held refuses at
    // most one candidate: the loop ends within size() + 1 tries.
    for (unsigned attempt = 1;; ++attempt)
        if (auto c = take(qualify(qualifier, id, attempt), Outcome::Qualified))
            return std::move(*c);
}

std::optional<std::string_view> IdSpace::id_of(std::string_view identity) const {
    auto it = id_of_identity_.find(identity);
    if (it == id_of_identity_.end()) return std::nullopt;
    return std::string_view(it->second);
}

std::optional<std::string_view> IdSpace::identity_at(std::string_view id) const {
    auto it = identity_of_id_.find(id);
    if (it == identity_of_id_.end()) return std::nullopt;
    return std::string_view(it->second);
}

}  // namespace velora_feed
