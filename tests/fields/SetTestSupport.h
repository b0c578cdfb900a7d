// Helpers shared by the record-set tests: oracles and a deterministic
// random source that gives the same numbers on every machine.
#ifndef OSTROVANE_TESTS_FIELDS_SETTESTSUPPORT_H
#define OSTROVANE_TESTS_FIELDS_SETTESTSUPPORT_H

#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "fields/sets/FBL_ArraySet.h"
#include "fields/sets/FBL_BitSet.h"

namespace settest {

// std::mt19937 is fully specified; values are reduced by modulo (not by a
// distribution, whose algorithm is the library's choice).
class Random {
public:
    explicit Random(uint32_t seed) : mEngine(seed) {}
    uint32_t Below(uint32_t n) { return n ? static_cast<uint32_t>(mEngine() % n) : 0; }
    // True with probability permille / 1000.
    bool Chance(uint32_t permille) { return Below(1000) < permille; }

private:
    std::mt19937 mEngine;
};

inline std::unique_ptr<FBL_BitSet> BitSetOf(uint32_t maximum, const std::set<uint32_t>& members) {
    auto s = std::make_unique<FBL_BitSet>(maximum);
    for (uint32_t r : members) s->Append(r);
    return s;
}

inline std::set<uint32_t> RandomMembers(Random& rnd, uint32_t maximum, uint32_t permille) {
    std::set<uint32_t> m;
    for (uint32_t r = 1; r <= maximum; ++r)
        if (rnd.Chance(permille)) m.insert(r);
    return m;
}

// The members as the map holds them, read bit by bit from the bytes (not
// through the class), so the layout itself is checked.
inline std::set<uint32_t> MembersFromBytes(const FBL_BitSet& s) {
    std::set<uint32_t> m;
    for (uint32_t i = 0; i < s.GetByteCount(); ++i)
        for (uint32_t j = 0; j < 8; ++j)
            if (s.GetBits()[i] & (1u << j)) m.insert(8 * i + j + 1);
    return m;
}

// Whether every bit above the maximum is clear.
inline bool SpareBitsClear(const FBL_BitSet& s) {
    const std::set<uint32_t> m = MembersFromBytes(s);
    return m.empty() || *m.rbegin() <= s.GetMaxRecord();
}

inline std::vector<uint32_t> ForwardWalk(FBL_SetIterator& it) {
    std::vector<uint32_t> v;
    for (uint32_t r = it.FirstValue(); r != 0; r = it.NextValue()) v.push_back(r);
    return v;
}

inline std::vector<uint32_t> BackwardWalk(FBL_SetIterator& it) {
    std::vector<uint32_t> v;
    for (uint32_t r = it.LastValue(); r != 0; r = it.PrevValue()) v.push_back(r);
    return v;
}

inline std::vector<uint32_t> Ids(const FBL_ArraySet& s) { return {s.GetBegin(), s.GetEnd()}; }

} // namespace settest

#endif
