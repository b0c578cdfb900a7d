// Fuzz target: arbitrary bytes as the pictures and stored values scripts
// hand the picture commands, through the external function: a memory
// buffer's bytes read as a bitmap by PICTURE_SET, or written raw as a
// Picture field's stored value and read back by PICTURE_GET and
// BLOB_READDATA. Every picture handed out is read through BLOB_WRITEDATA
// and freed, and every buffer freed.
//
// Input: byte 0 picks the form (bit 0: raw stored value, else bitmap) and
// the quality (bits 1 to 7); byte 1 a byte count for the read-back; the
// rest are the buffer's bytes.
//
// An "ERROR n" result is an answer. A finding is a crash or sanitizer
// report, a result that is neither an error nor what the command gives, or
// a buffer or picture left behind.
//
// Seeds: run with OSTROVANE_FUZZ_SEEDS=<folder>, the target writes bitmaps
// of each depth and a stored JPEG value made by PICTURE_SET.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/XCMD_BlobCommands.h"
#include "api/XCMD_Command.h"
#include "api/XCMD_Entry.h"
#include "core/FBL_ByteOrder.h"
#include "tests/support/TempFolder.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail = {}) {
    std::fprintf(stderr, "picture buffer fuzz: %s %s\n", what, detail.c_str());
    std::abort();
}

std::string Run(std::vector<std::string> words) {
    std::vector<char*> arguments;
    for (auto& w : words) arguments.push_back(w.data());
    char* result = nullptr;
    int pass = -1, error = -1;
    Ostrovane(arguments.data(), int(arguments.size()), &result, &pass, &error);
    if (!result) Fail("no result text");
    std::string text(result);
    std::free(result);
    return text;
}

bool IsError(const std::string& text) { return text.rfind("ERROR ", 0) == 0; }

// A number a command answered, or a finding.
std::string Number(const std::string& text, const char* what) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) Fail(what, text);
    return text;
}

struct Start {
    std::string pic, blob;
};

const Start& StartOnce() {
    static const Start start = [] {
        // The database's files go to a folder in memory when the machine has
        // one: a sync per input on a busy disk costs more than the run.
        if (!std::getenv("OSTROVANE_TEST_TMP") && access("/dev/shm", W_OK) == 0) {
            static const std::string folder = "/dev/shm/ostrovane-picfuzz-" + std::to_string(getpid());
            setenv("OSTROVANE_TEST_TMP", folder.c_str(), 1);
        }
        const std::string path = fbl_test::PathIn("picture-buffer-fuzz");
        if (!Run({"INIT"}).empty()) Fail("INIT");
        std::string db = Number(Run({"DATABASE_CREATE", path}), "DATABASE_CREATE");
        std::string bo = Number(Run({"DATABASE_MAKENEWBASEOBJECT", db, "P"}), "MAKENEWBASEOBJECT");
        Start s;
        s.pic = Number(Run({"BASEOBJECT_MAKENEWFIELD", bo, "pic", "Picture", "1024"}), "Picture field");
        s.blob = Number(Run({"BASEOBJECT_MAKENEWFIELD", bo, "blob", "BLOB", "1024"}), "BLOB field");
        std::atexit([] { Run({"SHUTDOWN"}); });
        return s;
    }();
    return start;
}

// A memory buffer holding the bytes; its number.
std::string BufferOf(const uint8_t* bytes, size_t n) {
    std::string buf = Number(Run({"MEMBUFFER_ALLOCATE", std::to_string(n)}), "MEMBUFFER_ALLOCATE");
    if (n) std::memcpy(xcmd::MemBufferBytes(uint32_t(std::stoul(buf)), uint32_t(n)), bytes, n);
    return buf;
}

void Expect(const std::string& text, const char* what) {
    if (!text.empty() && !IsError(text)) Fail(what, text);
}

void OneInput(const uint8_t* data, size_t size) {
    const Start& s = StartOnce();
    const bool raw = data[0] & 1;
    const std::string quality = std::to_string(data[0] >> 1);
    const std::string count = std::to_string(data[1] * 37);
    const std::string buf = BufferOf(data + 2, size - 2);
    const std::string n = std::to_string(size - 2);
    Expect(Run({"BLOB_DELETEDATA", s.pic}), "BLOB_DELETEDATA");
    if (raw)
        Expect(Run({"BLOB_WRITEDATA", s.pic, buf, n}), "BLOB_WRITEDATA");
    else
        Expect(Run({"PICTURE_SET", s.pic, buf, quality}), "PICTURE_SET");
    Expect(Run({"BLOB_READDATA", s.pic, buf, count}), "BLOB_READDATA");
    const std::string picture = Run({"PICTURE_GET", s.pic});
    if (!IsError(picture) && picture != "0") {
        Number(picture, "PICTURE_GET");
        Expect(Run({"BLOB_WRITEDATA", s.blob, picture, count}), "BLOB_WRITEDATA of the picture");
        Expect(Run({"PICTURE_SET", s.pic, picture}), "PICTURE_SET of the picture");
        if (!Run({"MEMBUFFER_FREE", picture}).empty()) Fail("MEMBUFFER_FREE of the picture");
    }
    if (!Run({"MEMBUFFER_FREE", buf}).empty()) Fail("MEMBUFFER_FREE");
    if (xcmd::LiveScriptBuffers() != 0) Fail("a buffer or picture left behind");
}

std::vector<uint8_t> Bitmap(uint32_t width, uint32_t height, uint16_t bits) {
    uint32_t stride = ((width * bits + 31) / 32) * 4;
    uint32_t colours = bits <= 8 ? 1u << bits : 0;
    std::vector<uint8_t> b(40 + colours * 4 + size_t{stride} * height);
    fbl::StoreLE32(b.data(), 40);
    fbl::StoreLE32(b.data() + 4, width);
    fbl::StoreLE32(b.data() + 8, height);
    fbl::StoreLE16(b.data() + 12, 1);
    fbl::StoreLE16(b.data() + 14, bits);
    for (size_t i = 40; i < b.size(); ++i) b[i] = uint8_t(i * 13);
    return b;
}

void MakeSeedsWhenAsked() {
    const char* folder = std::getenv("OSTROVANE_FUZZ_SEEDS");
    if (!folder || !*folder) return;
    const Start& s = StartOnce();
    for (uint16_t bits : {1, 4, 8, 16, 24, 32}) {
        std::vector<uint8_t> seed{uint8_t(75 << 1), 2};
        std::vector<uint8_t> b = Bitmap(9, 7, bits);
        seed.insert(seed.end(), b.begin(), b.end());
        fbl_test::PutDiskBytes(std::string(folder) + "/bitmap-" + std::to_string(bits), seed);
        if (bits != 24) continue;
        // The stored value PICTURE_SET makes of it, as a raw seed.
        std::string buf = BufferOf(b.data(), b.size());
        if (!Run({"PICTURE_SET", s.pic, buf}).empty()) Fail("seed PICTURE_SET");
        std::string size = Number(Run({"BLOB_GETDATASIZE", s.pic}), "seed size");
        std::string value = Number(Run({"MEMBUFFER_ALLOCATE", size}), "seed buffer");
        if (!Run({"BLOB_READDATA", s.pic, value, size}).empty()) Fail("seed BLOB_READDATA");
        const uint8_t* bytes = xcmd::MemBufferBytes(uint32_t(std::stoul(value)), uint32_t(std::stoul(size)));
        std::vector<uint8_t> stored{1, 2};
        stored.insert(stored.end(), bytes, bytes + std::stoul(size));
        fbl_test::PutDiskBytes(std::string(folder) + "/stored-jpeg", stored);
        Run({"MEMBUFFER_FREE", buf});
        Run({"MEMBUFFER_FREE", value});
    }
    std::exit(0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    MakeSeedsWhenAsked();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > (size_t{1} << 18)) return 0;
    xcmd::DebugLevel = 0;
    OneInput(data, size);
    return 0;
}
