// Numeric field values against plain file I/O on the same slots: loading
// and saving 1,000,000 Long values (one 4-byte slot per record) in record
// order and in random order, through the field (one positioned read or
// write through the block cache per record) and through pread/pwrite of the
// same slots in a plain file.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "fields/BF_Numeric.h"
#include "tests/support/FieldDoubles.h"
#include "tests/support/TempFolder.h"

namespace {

constexpr uint32_t kRecords = 1000000;

struct Setup {
    Setup() : db("bench-fld", 0), object(1, 50, &db), table(&db, 1, fbl::kUserTable) {
        table.Open();
        table.GetRecordFile()->SetMaxRecordID(kRecords);
        table.GetRecordFile()->SetRecordCount(kRecords);
        field = table.Add(new BF_LONG("v"), &object);
        for (uint32_t r = 1; r <= kRecords; ++r) {
            int32_t v = static_cast<int32_t>(r * 2654435761u);
            field->PutValue(&v);
            field->SaveRecord(r);
        }
        field->Flush();
        order.resize(kRecords);
        std::iota(order.begin(), order.end(), 1u);
        random = order;
        std::shuffle(random.begin(), random.end(), std::mt19937(7));
        peerPath = fbl_test::PathIn("bench-fld.raw");
        fd = open(peerPath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        std::vector<uint8_t> bytes(size_t{kRecords} * 4, 0x5A);
        if (fd < 0 || pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) std::abort();
    }
    ~Setup() {
        close(fd);
        unlink(peerPath.c_str());
    }

    // A main cache that holds the whole value file, as a working set would.
    fbl_test::EngineCaches caches{16 * 1024 * 1024};
    fbl_test::TestDataBase db;
    fbl_test::TestObject object;
    fbl_test::TestTable table;
    BF_LONG* field = nullptr;
    std::vector<uint32_t> order, random;
    int fd = -1;
    std::string peerPath;
};

Setup& S() {
    static Setup setup;
    return setup;
}

const std::vector<uint32_t>& Records(const benchmark::State& state) {
    return state.range(0) ? S().random : S().order;
}

// One pass over all records per iteration, in the order of the argument.
template <class Pass>
void RunPasses(benchmark::State& state, Pass pass) {
    const std::vector<uint32_t>& records = Records(state);
    for (auto _ : state) pass(records);
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

void BM_FieldLoad(benchmark::State& state) {
    RunPasses(state, [](const std::vector<uint32_t>& records) {
        int64_t sum = 0;
        for (uint32_t r : records) {
            S().field->LoadRecord(r);
            sum += S().field->GetSigned();
        }
        benchmark::DoNotOptimize(sum);
    });
}
BENCHMARK(BM_FieldLoad)->Arg(0)->Arg(1)->ArgName("random")->Unit(benchmark::kMillisecond);

void BM_FieldSave(benchmark::State& state) {
    int32_t v = 0;
    RunPasses(state, [&v](const std::vector<uint32_t>& records) {
        for (uint32_t r : records) {
            ++v;
            S().field->PutValue(&v);
            S().field->SaveRecord(r);
        }
        S().field->Flush();
    });
}
BENCHMARK(BM_FieldSave)->Arg(0)->Arg(1)->ArgName("random")->Unit(benchmark::kMillisecond);

void BM_PeerPread(benchmark::State& state) {
    RunPasses(state, [](const std::vector<uint32_t>& records) {
        int64_t sum = 0;
        for (uint32_t r : records) {
            int32_t v;
            if (pread(S().fd, &v, 4, off_t{r - 1} * 4) != 4) std::abort();
            sum += v;
        }
        benchmark::DoNotOptimize(sum);
    });
}
BENCHMARK(BM_PeerPread)->Arg(0)->Arg(1)->ArgName("random")->Unit(benchmark::kMillisecond);

void BM_PeerPwrite(benchmark::State& state) {
    int32_t v = 0;
    RunPasses(state, [&v](const std::vector<uint32_t>& records) {
        for (uint32_t r : records) {
            ++v;
            if (pwrite(S().fd, &v, 4, off_t{r - 1} * 4) != 4) std::abort();
        }
    });
}
BENCHMARK(BM_PeerPwrite)->Arg(0)->Arg(1)->ArgName("random")->Unit(benchmark::kMillisecond);

} // namespace
