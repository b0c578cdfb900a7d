// Record-set algebra and iteration on two sets of 10 million records at 1%
// and 50% density, each beside its peers in the same run:
//   word loop     the floor: the same operation as a plain loop over arrays
//                 of 64-bit words (which the compiler vectorises), and for
//                 iteration a count-trailing-zeros loop over those words
//   vector<bool>  the same operation as a loop over std::vector<bool>
//   sorted merge  std::set_union / std::set_intersection / a walk over
//                 sorted std::vector<uint32_t> ids
//   CRoaring      roaring bitmaps, when the library was found
// Iteration runs the bit-set iterator through the FBL_SetIterator interface
// (a virtual call per member) and as FBL_BitSetIterator (inline moves).
// The argument is the density in per mille.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "fields/sets/FBL_BitSet.h"
#include "fields/sets/FBL_Set.h"

#if OSTROVANE_PEER_ROARING
#include <roaring/roaring.h>
#endif

namespace {

// Holds the same two random record sets in several forms and times union, intersection and a full
// walk on them. Each benchmark takes its density from state.range(0) and fetches its operands
// through OperandsFor before the timed loop, so building them is not measured. In-place benchmarks
// first copy the left operand, because the shared operands must stay as built. Results go through
// DoNotOptimize or ClobberMemory so that the compiler can't drop the work. Algebra reports its
// rate per record of the whole range, iteration per member visited.
constexpr uint32_t kRecords = 10'000'000;

// Set A and set B in each representation. All forms of one set must hold the same members,
// otherwise the peers would be timed on different work. Flags and words are indexed from 0, so
// record r sits at r - 1; the ids hold r itself.
struct Operands {
    std::unique_ptr<FBL_BitSet> bitsA, bitsB;
    std::vector<bool> flagsA, flagsB;
    std::vector<uint32_t> idsA, idsB;
    std::vector<uint64_t> wordsA, wordsB;  // the same members, bit r - 1 of the words
#if OSTROVANE_PEER_ROARING
    roaring_bitmap_t* roaringA = nullptr;
    roaring_bitmap_t* roaringB = nullptr;
#endif
};

// Rounded up to whole words; 10,000,000 / 64 is exactly 156,250, so the last word has no spare
// bits.
constexpr size_t kWords = (kRecords + 63) / 64;

std::vector<uint64_t> WordsOf(const std::vector<uint32_t>& ids) {
    std::vector<uint64_t> w(kWords, 0);
    // Record 64 is bit 63 of word 0 and record 65 is bit 0 of word 1. An id of 0 would wrap
    // around, so ids must start at 1.
    for (uint32_t r : ids) w[(r - 1) / 64] |= uint64_t{1} << ((r - 1) % 64);
    return w;
}

// Draws one random number per record and puts each chosen record into all three forms at once,
// which keeps them equal. A permille of 10 accepts remainders 0 to 9 of 1,000, about 1%. Records
// are visited in ascending order, so ids comes out sorted, as std::set_union and
// std::set_intersection require. The flags are reset here, but bits and ids are added to and must
// arrive empty.
void Fill(std::mt19937& rnd, uint32_t permille, FBL_BitSet& bits, std::vector<bool>& flags,
          std::vector<uint32_t>& ids) {
    flags.assign(kRecords, false);
    for (uint32_t r = 1; r <= kRecords; ++r) {
        if (rnd() % 1000 < permille) {
            bits.Append(r);
            flags[r - 1] = true;
            ids.push_back(r);
        }
    }
}

// Built once per density and shared by all benchmarks of the run.
const Operands& OperandsFor(uint32_t permille) {
    // References into a std::map stay valid when other densities are added, so callers can hold
    // the returned one.
    static std::map<uint32_t, Operands> cache;
    auto it = cache.find(permille);
    if (it != cache.end()) return it->second;
    Operands& o = cache[permille];
    // Seeding with the density gives the same sets on each run. A and B are drawn one after the
    // other from this one generator, so their members differ; swapping the two Fill calls would
    // swap the sets.
    std::mt19937 rnd(permille);
    o.bitsA = std::make_unique<FBL_BitSet>(kRecords);
    o.bitsB = std::make_unique<FBL_BitSet>(kRecords);
    Fill(rnd, permille, *o.bitsA, o.flagsA, o.idsA);
    Fill(rnd, permille, *o.bitsB, o.flagsB, o.idsB);
    o.wordsA = WordsOf(o.idsA);
    o.wordsB = WordsOf(o.idsB);
#if OSTROVANE_PEER_ROARING
    // Built from the record ids themselves, without the r - 1 shift of the words.
    o.roaringA = roaring_bitmap_of_ptr(o.idsA.size(), o.idsA.data());
    o.roaringB = roaring_bitmap_of_ptr(o.idsB.size(), o.idsB.data());
    // Lets CRoaring switch containers to run encoding where that is smaller, before anything is
    // timed.
    roaring_bitmap_run_optimize(o.roaringA);
    roaring_bitmap_run_optimize(o.roaringB);
#endif
    return o;
}

// Copies the raw bit bytes into a new set. This relies on two sets with the same maximum record
// having equally large buffers.
std::unique_ptr<FBL_BitSet> CopyOf(const FBL_BitSet& s) {
    auto c = std::make_unique<FBL_BitSet>(s.GetMaxRecord());
    std::copy(s.GetBits(), s.GetBits() + s.GetByteCount(), c->GetBits());
    return c;
}

// The range is 10 million records at either density, so the rates of the bit forms and of the
// sorted merge can be compared although the merge's work grows with the number of members.
void SetRecords(benchmark::State& state) { state.SetItemsProcessed(int64_t(state.iterations()) * kRecords); }

// Union ---------------------------------------------------------------------

void BM_Union_BitSet(benchmark::State& state) {
    const Operands& o = OperandsFor(uint32_t(state.range(0)));
    // The copy is made once, outside the timing. From the second pass on, a already contains B and
    // the union leaves its members unchanged.
    auto a = CopyOf(*o.bitsA);
    for (auto _ : state) {
        a->Union(*o.bitsB);
        benchmark::DoNotOptimize(a->GetBits());
    }
    SetRecords(state);
}

void BM_Union_MakeUnion(benchmark::State& state) {
    const Operands& o = OperandsFor(uint32_t(state.range(0)));
    for (auto _ : state) {
        // The new set belongs to the caller; creating and freeing it are both part of the measured
        // time.
        std::unique_ptr<FBL_BitSet> u(FBL_BitSet::MakeUnion(*o.bitsA, *o.bitsB));
        benchmark::DoNotOptimize(u->GetBits());
    }
    SetRecords(state);
}

// The floor of in-place algebra and of making a new set: one pass over the
// words, 32 bytes at a time in vector registers. And is true for an
// intersection, false for a union.
typedef uint64_t Vector __attribute__((vector_size(16)));

// Each round loads four words of both inputs before it stores four, so out may be the same array
// as a, which BM_WordLoop uses. The memcpy calls load and store without asking for 16-byte
// alignment, which a uint64_t array need not have. All three arrays must hold kWords words.
template <bool And>
void CombineWords(uint64_t* out, const uint64_t* a, const uint64_t* b) {
    size_t i = 0;
    for (; i + 4 <= kWords; i += 4) {
        Vector x0, x1, y0, y1;
        std::memcpy(&x0, a + i, 16);
        std::memcpy(&x1, a + i + 2, 16);
        std::memcpy(&y0, b + i, 16);
        std::memcpy(&y1, b + i + 2, 16);
        // The condition is a compile-time constant, so each instantiation contains just one of the
        // two operations and no branch in the loop.
        if constexpr (And) x0 &= y0, x1 &= y1;
        else x0 |= y0, x1 |= y1;
        std::memcpy(out + i, &x0, 16);
        std::memcpy(out + i + 2, &x1, 16);
    }
    // Takes the words left over from the groups of four: 156,250 = 4 * 39,062 + 2, so the last
    // two.
    for (; i < kWords; ++i) out[i] = And ? a[i] & b[i] : a[i] | b[i];
}

template <bool And>
void BM_WordLoop(benchmark::State& state) {
    const Operands& o = OperandsFor(uint32_t(state.range(0)));
    std::vector<uint64_t> a = o.wordsA;
    for (auto _ : state) {
        CombineWords<And>(a.data(), a.data(), o.wordsB.data());
        benchmark::DoNotOptimize(a.data());
    }
    SetRecords(state);
}

template <bool And>
void BM_MakeWordLoop(benchmark::State& state) {
    const Operands& o = OperandsFor(uint32_t(state.range(0)));
    for (auto _ : state) {
        // Left uninitialised on purpose of no extra pass: CombineWords writes every one of the
        // kWords words.
        std::unique_ptr<uint64_t[]> u(new uint64_t[kWords]);
        CombineWords<And>(u.get(), o.wordsA.data(), o.wordsB.data());
        benchmark::DoNotOptimize(u.get());
    }
    SetRecords(state);
}

// Plain functions around the templates, so that the reported names state the operation instead of
// a bool argument.
void BM_Union_WordLoop(benchmark::State& state) { BM_WordLoop<false>(state); }
void BM_Union_MakeWordLoop(benchmark::State& state) { BM_MakeWordLoop<false>(state); }

void BM_Union_VectorBool(benchmark::State& state) {
    const Operands& o = OperandsFor(uint32_t(state.range(0)));
    std::vector<bool> a = o.flagsA;
    for (auto _ : state) {
        for (uint32_t i = 0; i < kRecords; ++i) a[i] = a[i] || o.flagsB[i];
        // vector<bool> packs its bits and offers no data() pointer to hand to DoNotOptimize, so
        // the pass ends with a memory clobber instead.
        benchmark::ClobberMemory();
    }
    SetRecords(state);
}

void BM_Union_SortedMerge(benchmark::State& state) {
    const Operands& o = OperandsFor(uint32_t(state.range(0)));
    std::vector<uint32_t> out;
    // A union can't be larger than both inputs together, and clear() keeps the capacity, so no
    // pass has to grow the vector.
    out.reserve(o.idsA.size() + o.idsB.size());
    for (auto _ : state) {
        out.clear();
        std::set_union(o.idsA.begin(), o.idsA.end(), o.idsB.begin(), o.idsB.end(), std::back_inserter(out));
        benchmark::DoNotOptimize(out.data());
    }
    SetRecords(state);
}

// Intersection --------------------------------------------------------------

void BM_Intersection_BitSet(benchmark::State& state) {
    const Operands& o = OperandsFor(uint32_t(state.range(0)));
    // As with the union, passes after the first meet a set that already is the result, and
    // intersecting it with B again changes nothing.
    auto a = CopyOf(*o.bitsA);
    for (auto _ : state) {
        a->Intersection(*o.bitsB);
        benchmark::DoNotOptimize(a->GetBits());
    }
    SetRecords(state);
}

void BM_Intersection_MakeIntersection(benchmark::State& state) {
    const Operands& o = OperandsFor(uint32_t(state.range(0)));
    for (auto _ : state) {
        std::unique_ptr<FBL_BitSet> i(FBL_BitSet::MakeIntersection(*o.bitsA, *o.bitsB));
        benchmark::DoNotOptimize(i->GetBits());
    }
    SetRecords(state);
}

void BM_Intersection_WordLoop(benchmark::State& state) { BM_WordLoop<true>(state); }
void BM_Intersection_MakeWordLoop(benchmark::State& state) { BM_MakeWordLoop<true>(state); }

void BM_Intersection_VectorBool(benchmark::State& state) {
    const Operands& o = OperandsFor(uint32_t(state.range(0)));
    std::vector<bool> a = o.flagsA;
    for (auto _ : state) {
        for (uint32_t i = 0; i < kRecords; ++i) a[i] = a[i] && o.flagsB[i];
        benchmark::ClobberMemory();
    }
    SetRecords(state);
}

void BM_Intersection_SortedMerge(benchmark::State& state) {
    const Operands& o = OperandsFor(uint32_t(state.range(0)));
    std::vector<uint32_t> out;
    // An intersection can't have more members than the smaller input, so this room is enough for
    // every pass.
    out.reserve(std::min(o.idsA.size(), o.idsB.size()));
    for (auto _ : state) {
        out.clear();
        std::set_intersection(o.idsA.begin(), o.idsA.end(), o.idsB.begin(), o.idsB.end(), std::back_inserter(out));
        benchmark::DoNotOptimize(out.data());
    }
    SetRecords(state);
}

// Iteration: visit every member in ascending order -------------------------

void BM_Iterate_BitSet(benchmark::State& state) {
    const Operands& o = OperandsFor(uint32_t(state.range(0)));
    for (auto _ : state) {
        // MakeIterator returns an object the caller must delete. One is made in each pass, so its
        // allocation is timed too, though it is spread over all members.
        std::unique_ptr<FBL_SetIterator> it(o.bitsA->MakeIterator());
        uint64_t sum = 0;
        // Record numbers start at 1, which leaves 0 free to mean that there are no more members;
        // an empty set ends the loop at once.
        for (uint32_t r = it->FirstValue(); r != 0; r = it->NextValue()) sum += r;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(o.idsA.size()));
}

void BM_Iterate_BitSetIterator(benchmark::State& state) {
    const Operands& o = OperandsFor(uint32_t(state.range(0)));
    for (auto _ : state) {
        // The iterator is a local of its concrete type, so this variant needs no heap allocation.
        FBL_BitSetIterator it(*o.bitsA);
        uint64_t sum = 0;
        for (uint32_t r = it.FirstValue(); r != 0; r = it.NextValue()) sum += r;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(o.idsA.size()));
}

void BM_Iterate_BitSetBackwards(benchmark::State& state) {
    const Operands& o = OperandsFor(uint32_t(state.range(0)));
    for (auto _ : state) {
        FBL_BitSetIterator it(*o.bitsA);
        uint64_t sum = 0;
        // Visits the same members from the highest down, again ending at 0, so the sum equals that
        // of the forward walk.
        for (uint32_t r = it.LastValue(); r != 0; r = it.PrevValue()) sum += r;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(o.idsA.size()));
}

// The floor: count trailing zeros word by word.
void BM_Iterate_CtzLoop(benchmark::State& state) {
    const Operands& o = OperandsFor(uint32_t(state.range(0)));
    for (auto _ : state) {
        uint64_t sum = 0;
        for (size_t i = 0; i < kWords; ++i) {
            // w &= w - 1 clears the lowest set bit, so the inner loop runs once per member and
            // skips empty words. For i = 1 and w = 5, bits 0 and 2 give records 65 and 67; the + 1
            // undoes the r - 1 shift of WordsOf.
            for (uint64_t w = o.wordsA[i]; w != 0; w &= w - 1)
                sum += 64 * i + static_cast<uint32_t>(std::countr_zero(w)) + 1;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(o.idsA.size()));
}

void BM_Iterate_VectorBool(benchmark::State& state) {
    const Operands& o = OperandsFor(uint32_t(state.range(0)));
    for (auto _ : state) {
        uint64_t sum = 0;
        // Tests all 10 million flags whatever the density, so at 1% nearly all the time goes into
        // records that are not members.
        for (uint32_t i = 0; i < kRecords; ++i)
            if (o.flagsA[i]) sum += i + 1;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(o.idsA.size()));
}

void BM_Iterate_SortedVector(benchmark::State& state) {
    const Operands& o = OperandsFor(uint32_t(state.range(0)));
    for (auto _ : state) {
        uint64_t sum = 0;
        for (uint32_t r : o.idsA) sum += r;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(o.idsA.size()));
}

#if OSTROVANE_PEER_ROARING
void BM_Union_MakeRoaring(benchmark::State& state) {
    const Operands& o = OperandsFor(uint32_t(state.range(0)));
    for (auto _ : state) {
        // Allocates a new bitmap, which must be released with roaring_bitmap_free; both calls fall
        // inside the timing, as with MakeUnion.
        roaring_bitmap_t* u = roaring_bitmap_or(o.roaringA, o.roaringB);
        benchmark::DoNotOptimize(u);
        roaring_bitmap_free(u);
    }
    SetRecords(state);
}

void BM_Intersection_MakeRoaring(benchmark::State& state) {
    const Operands& o = OperandsFor(uint32_t(state.range(0)));
    for (auto _ : state) {
        roaring_bitmap_t* i = roaring_bitmap_and(o.roaringA, o.roaringB);
        benchmark::DoNotOptimize(i);
        roaring_bitmap_free(i);
    }
    SetRecords(state);
}

// Callback for roaring_iterate, which hands the sum back as an untyped pointer. Returning false
// would stop the walk early.
bool AddRecord(uint32_t value, void* sum) {
    *static_cast<uint64_t*>(sum) += value;
    return true;
}

void BM_Iterate_Roaring(benchmark::State& state) {
    const Operands& o = OperandsFor(uint32_t(state.range(0)));
    for (auto _ : state) {
        uint64_t sum = 0;
        roaring_iterate(o.roaringA, AddRecord, &sum);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(o.idsA.size()));
}
#endif

} // namespace

// Registers a benchmark at both densities, 10 for 1% and 500 for 50%. The argument becomes
// state.range(0), the key and seed in OperandsFor, so another density needs just another Arg here.
#define SET_BENCH(name) BENCHMARK(name)->Arg(10)->Arg(500)->Unit(benchmark::kMicrosecond)

SET_BENCH(BM_Union_BitSet);
SET_BENCH(BM_Union_MakeUnion);
SET_BENCH(BM_Union_WordLoop);
SET_BENCH(BM_Union_MakeWordLoop);
SET_BENCH(BM_Union_VectorBool);
SET_BENCH(BM_Union_SortedMerge);
SET_BENCH(BM_Intersection_BitSet);
SET_BENCH(BM_Intersection_MakeIntersection);
SET_BENCH(BM_Intersection_WordLoop);
SET_BENCH(BM_Intersection_MakeWordLoop);
SET_BENCH(BM_Intersection_VectorBool);
SET_BENCH(BM_Intersection_SortedMerge);
SET_BENCH(BM_Iterate_BitSet);
SET_BENCH(BM_Iterate_BitSetIterator);
SET_BENCH(BM_Iterate_BitSetBackwards);
SET_BENCH(BM_Iterate_CtzLoop);
SET_BENCH(BM_Iterate_VectorBool);
SET_BENCH(BM_Iterate_SortedVector);
#if OSTROVANE_PEER_ROARING
// Needs the same condition as the function definitions above, since these names do not exist
// without the library.
SET_BENCH(BM_Union_MakeRoaring);
SET_BENCH(BM_Intersection_MakeRoaring);
SET_BENCH(BM_Iterate_Roaring);
#endif
