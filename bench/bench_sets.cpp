// Record-set algebra and iteration on two sets of 10 million records at 1%
// and 50% density, each beside two peers in the same run:
//   vector<bool>  the same operation as a loop over std::vector<bool>
//   sorted merge  std::set_union / std::set_intersection / a walk over
//                 sorted std::vector<uint32_t> ids
// The argument is the density in per mille.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "fields/FBL_BitSet.h"
#include "fields/FBL_Set.h"

namespace {

constexpr uint32_t kRecords = 10'000'000;

struct Operands {
    std::unique_ptr<FBL_BitSet> bitsA, bitsB;
    std::vector<bool> flagsA, flagsB;
    std::vector<uint32_t> idsA, idsB;
};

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
    static std::map<uint32_t, Operands> cache;
    auto it = cache.find(permille);
    if (it != cache.end()) return it->second;
    Operands& o = cache[permille];
    std::mt19937 rnd(permille);
    o.bitsA = std::make_unique<FBL_BitSet>(kRecords);
    o.bitsB = std::make_unique<FBL_BitSet>(kRecords);
    Fill(rnd, permille, *o.bitsA, o.flagsA, o.idsA);
    Fill(rnd, permille, *o.bitsB, o.flagsB, o.idsB);
    return o;
}

std::unique_ptr<FBL_BitSet> CopyOf(const FBL_BitSet& s) {
    auto c = std::make_unique<FBL_BitSet>(s.GetMaxRecord());
    std::copy(s.GetBits(), s.GetBits() + s.GetByteCount(), c->GetBits());
    return c;
}

void SetRecords(benchmark::State& state) { state.SetItemsProcessed(int64_t(state.iterations()) * kRecords); }

// Union ---------------------------------------------------------------------

void BM_Union_BitSet(benchmark::State& state) {
    const Operands& o = OperandsFor(uint32_t(state.range(0)));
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
        std::unique_ptr<FBL_BitSet> u(FBL_BitSet::MakeUnion(*o.bitsA, *o.bitsB));
        benchmark::DoNotOptimize(u->GetBits());
    }
    SetRecords(state);
}

void BM_Union_VectorBool(benchmark::State& state) {
    const Operands& o = OperandsFor(uint32_t(state.range(0)));
    std::vector<bool> a = o.flagsA;
    for (auto _ : state) {
        for (uint32_t i = 0; i < kRecords; ++i) a[i] = a[i] || o.flagsB[i];
        benchmark::ClobberMemory();
    }
    SetRecords(state);
}

void BM_Union_SortedMerge(benchmark::State& state) {
    const Operands& o = OperandsFor(uint32_t(state.range(0)));
    std::vector<uint32_t> out;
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
        std::unique_ptr<FBL_SetIterator> it(o.bitsA->MakeIterator());
        uint64_t sum = 0;
        for (uint32_t r = it->FirstValue(); r != 0; r = it->NextValue()) sum += r;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(o.idsA.size()));
}

void BM_Iterate_VectorBool(benchmark::State& state) {
    const Operands& o = OperandsFor(uint32_t(state.range(0)));
    for (auto _ : state) {
        uint64_t sum = 0;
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

} // namespace

#define SET_BENCH(name) BENCHMARK(name)->Arg(10)->Arg(500)->Unit(benchmark::kMicrosecond)

SET_BENCH(BM_Union_BitSet);
SET_BENCH(BM_Union_MakeUnion);
SET_BENCH(BM_Union_VectorBool);
SET_BENCH(BM_Union_SortedMerge);
SET_BENCH(BM_Intersection_BitSet);
SET_BENCH(BM_Intersection_MakeIntersection);
SET_BENCH(BM_Intersection_VectorBool);
SET_BENCH(BM_Intersection_SortedMerge);
SET_BENCH(BM_Iterate_BitSet);
SET_BENCH(BM_Iterate_VectorBool);
SET_BENCH(BM_Iterate_SortedVector);
