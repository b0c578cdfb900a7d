// A writer of the stored layouts of older formats, for the upgrade tests: no
// file of an older format exists, so the tests turn a database of the
// current format into one of an older format with these pieces. Each piece
// writes bytes in the layout of its comment, by hand; none of it calls the
// readers or the upgrade code it is meant to test.
//
//   old structure stream  the embedded file {1, 0x00020000} of the
//                         description file: u32 count of root objects,
//                         each object (name, id, parent name, u16
//                         inheritance type, u16 abstract, u32 field count,
//                         the own level's field headers, u32 child count,
//                         the children), u32 count of links, each link (u8
//                         type, name; a binary relation then u16 branch
//                         count and per branch the object's name, u16
//                         relation type, u16 control). Strings are a u32
//                         length and the bytes; numbers in the file's order.
//   field header          name, u8 type, u16 flags, the method text when
//                         the flags have 0x400 (format 384 on); a String or
//                         VarChar then its maximum length (u8 before 292,
//                         u16 from it) and, after format 1, its u16 language
//                         word (0xFFFF the default); a BLOB its u32 segment
//                         size from 292 on; a Text the BLOB's and a u16
//                         language word.
//   old BLOB file         u32 block size B, u32 0, nothing up to 1,024, then
//                         block n at 1,024 + (n - 1) B; a value's first block
//                         holds its length L, the count k of further blocks,
//                         their numbers and the first bytes; each further
//                         block the next bytes from its start.
//   former VarChar pages  (before format 400) the page's u32 item count in
//                         its last 4 bytes and u32 offset entry k at
//                         size - 8 - 4k; the items' bytes as today.
//   headers               the format in the lower half of every file's
//                         version word; table mark 64 (the files table is of
//                         the current layout, as an earlier open of the old
//                         file left it).
//   old files table       (format 393 and before, a file on disk, closed)
//                         entries of 20 bytes: u32 first segment, u32
//                         segment count, u32 length, u64 id, entry 0 the
//                         table's own; the table's chain as it was (the
//                         header names its first segment at offset 20, the
//                         map word of segment n lies at 1,024 + (n - 1) * 4,
//                         segment n at 1,024 + (n - 1) * S, S at offset 8);
//                         table mark (u16 at offset 2) 32, not converted.
//                         The 24-byte entries it replaces: u32 first
//                         segment, u32 segment count, u64 length, u64 id.
#ifndef OSTROVANE_TESTS_DATABASE_SUPPORT_OLDFORMATWRITER_H
#define OSTROVANE_TESTS_DATABASE_SUPPORT_OLDFORMATWRITER_H

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_DataFile.h"
#include "core/FBL_EmbededFile.h"
#include "fields/varchar/FBL_VarCharFile.h"
#include "fields/varchar/FBL_VarCharPage.h"
#include "tests/support/TempFolder.h"

namespace fbl_test {

// Bytes in one byte order.
struct OldBytes {
    explicit OldBytes(bool bigEndian) : big(bigEndian) {}
    void U8(uint8_t v) { bytes.push_back(v); }
    void U16(uint16_t v) {
        if (big) {
            U8(static_cast<uint8_t>(v >> 8));
            U8(static_cast<uint8_t>(v));
        } else {
            U8(static_cast<uint8_t>(v));
            U8(static_cast<uint8_t>(v >> 8));
        }
    }
    void U32(uint32_t v) {
        if (big) {
            U16(static_cast<uint16_t>(v >> 16));
            U16(static_cast<uint16_t>(v));
        } else {
            U16(static_cast<uint16_t>(v));
            U16(static_cast<uint16_t>(v >> 16));
        }
    }
    void Text(const std::string& s) {
        U32(static_cast<uint32_t>(s.size()));
        bytes.insert(bytes.end(), s.begin(), s.end());
    }
    bool big;
    std::vector<uint8_t> bytes;
};

struct OldField {
    std::string name;
    uint8_t type;
    uint16_t flags;
    uint16_t maxLength = 0;  // String, VarChar
    uint32_t segment = 0;    // BLOB, Text
    std::string method;      // with flag 0x400
};

struct OldObject {
    std::string name;
    int32_t id;
    std::string parent;
    uint16_t inheritance = 0;
    bool abstract = false;
    std::vector<OldField> fields;
    std::vector<OldObject> children;
};

struct OldBranch {
    std::string object;
    uint16_t relationType;
    uint16_t control;
};

struct OldRelation {
    std::string name;
    std::vector<OldBranch> branches;
};

inline void PutOldField(OldBytes& out, const OldField& f, uint32_t format) {
    out.Text(f.name);
    out.U8(f.type);
    out.U16(f.flags);
    if (format >= 384 && (f.flags & 0x400)) out.Text(f.method);
    switch (f.type) {
    case 10:  // String
    case 26:  // VarChar
        if (format < 292)
            out.U8(static_cast<uint8_t>(f.maxLength));
        else
            out.U16(f.maxLength);
        if (format > 1) out.U16(0xFFFF);
        break;
    case 21:  // BLOB
        if (format >= 292) out.U32(f.segment);
        break;
    case 17:  // Text
        if (format >= 292) out.U32(f.segment);
        out.U16(0xFFFF);
        break;
    default: break;
    }
}

inline void PutOldObject(OldBytes& out, const OldObject& o, uint32_t format) {
    out.Text(o.name);
    out.U32(static_cast<uint32_t>(o.id));
    out.Text(o.parent);
    out.U16(o.inheritance);
    out.U16(o.abstract ? 1 : 0);
    out.U32(static_cast<uint32_t>(o.fields.size()));
    for (const OldField& f : o.fields) PutOldField(out, f, format);
    out.U32(static_cast<uint32_t>(o.children.size()));
    for (const OldObject& c : o.children) PutOldObject(out, c, format);
}

inline std::vector<uint8_t> OldStructureStream(const std::vector<OldObject>& roots,
                                               const std::vector<OldRelation>& relations, uint32_t format,
                                               bool bigEndian) {
    OldBytes out(bigEndian);
    out.U32(static_cast<uint32_t>(roots.size()));
    for (const OldObject& o : roots) PutOldObject(out, o, format);
    out.U32(static_cast<uint32_t>(relations.size()));
    for (const OldRelation& r : relations) {
        out.U8(1);
        out.Text(r.name);
        out.U16(static_cast<uint16_t>(r.branches.size()));
        for (const OldBranch& b : r.branches) {
            out.Text(b.object);
            out.U16(b.relationType);
            out.U16(b.control);
        }
    }
    return out.bytes;
}

constexpr uint64_t kOldStreamFileID = (uint64_t{1} << 32) | 0x00020000u;

// Writes the bytes as the whole of the embedded file (made when missing).
inline void PutEmbeddedBytes(FBL_DataFile& data, uint64_t id, const std::vector<uint8_t>& bytes) {
    FBL_EmbededFile f(&data, id);
    if (!f.Exists()) f.Create();
    f.Open();
    f.SetLength(0);
    if (!bytes.empty()) f.WriteRaw(bytes.data(), 0, static_cast<uint32_t>(bytes.size()));
    f.Close();
}

// The old BLOB file of the values (an empty value is not stored): returns
// each value's first block, 0 for an empty one.
inline std::vector<uint32_t> PutOldBLOBFile(FBL_DataFile& data, uint64_t id, uint32_t blockSize,
                                            const std::vector<std::vector<uint8_t>>& values) {
    OldBytes out(data.IsSwapped() ? !fbl::kHostIsBigEndian : fbl::kHostIsBigEndian);
    out.U32(blockSize);
    out.U32(0);
    out.bytes.resize(1024, 0);
    std::vector<uint32_t> refs;
    uint32_t next = 1;
    for (const std::vector<uint8_t>& v : values) {
        if (v.empty()) {
            refs.push_back(0);
            continue;
        }
        // Blocks: the first with its words and the list, then the rest.
        uint32_t k = 0;
        for (;; ++k) {
            const uint64_t room = uint64_t{blockSize} - 8 - 4 * k + uint64_t{k} * blockSize;
            if (room >= v.size()) break;
        }
        const uint32_t first = next;
        refs.push_back(first);
        std::vector<uint32_t> further;
        for (uint32_t i = 1; i <= k; ++i) further.push_back(first + i);
        next = first + k + 1;
        OldBytes block(out.big);
        block.U32(static_cast<uint32_t>(v.size()));
        block.U32(k);
        for (uint32_t b : further) block.U32(b);
        const size_t head = std::min<size_t>(v.size(), blockSize - block.bytes.size());
        block.bytes.insert(block.bytes.end(), v.begin(), v.begin() + static_cast<std::ptrdiff_t>(head));
        block.bytes.resize(blockSize, 0);
        size_t at = head;
        for (uint32_t i = 0; i < k; ++i) {
            const size_t n = std::min<size_t>(v.size() - at, blockSize);
            std::vector<uint8_t> more(v.begin() + static_cast<std::ptrdiff_t>(at),
                                      v.begin() + static_cast<std::ptrdiff_t>(at + n));
            more.resize(blockSize, 0);
            block.bytes.insert(block.bytes.end(), more.begin(), more.end());
            at += n;
        }
        out.bytes.insert(out.bytes.end(), block.bytes.begin(), block.bytes.end());
    }
    PutEmbeddedBytes(data, id, out.bytes);
    return refs;
}

// Rewrites every data page of an open VarChar file into the former layout.
// The file's page object finds the pages; it holds them as stored (no swap
// of the offset table) while they are rewritten.
inline void PutFormerVarCharPages(FBL_VarCharFile& file) {
    FBL_VarCharPage_2& page = file.Page();
    page.Release();
    page.SetTableSwap(false);
    const bool swap = file.NeedsSwap();
    const uint32_t size = file.GetPageSize();
    const uint32_t pages = file.GetLogicalPageCount();
    for (uint32_t i = 1; i <= pages; ++i) {
        page.Load(i);
        uint8_t* d = page.GetData();
        const uint32_t count = fbl::Load16(d + size - 2, swap);
        std::vector<uint32_t> entries;
        for (uint32_t k = 0; k <= count; ++k) entries.push_back(fbl::Load16(d + size - 4 - 2 * k, swap));
        // The table and the free space below it, then the former table.
        std::fill(d + entries.back(), d + size, uint8_t{0});
        fbl::Store32(d + size - 4, count, swap);
        for (uint32_t k = 0; k <= count; ++k) fbl::Store32(d + size - 8 - 4 * k, entries[k], swap);
        page.MarkDirty();
    }
    page.Release();
    page.SetTableSwap(true);
    file.Flush();
}

// The version word's lower half and the table mark of an open data file.
inline void SetOldFormat(FBL_DataFile& data, uint16_t format) {
    FBL_DataFileHeader& h = data.Header();
    h.mVersion = (h.mVersion & 0xFFFF0000u) | format;
    h.mTableMark = FBL_DataFile::kConvertedTableMark;
    data.WriteHeader();
}

// Rewrites the files table of the data file at the path (closed, its table
// of 24-byte entries) into the 20-byte entries of format 393 and before, in
// place along the table's chain, and sets the table mark back to 32.
inline void PutOldFilesTable(const std::string& path) {
    std::vector<uint8_t> file = DiskBytes(path);
    if (file.size() < 1024) throw std::runtime_error("not a data file: " + path);
    const bool big = file[1] == fbl::kBigEndianMark;
    auto get32 = [big](const std::vector<uint8_t>& b, uint64_t at) {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t{b[at + i]} << (big ? 8 * (3 - i) : 8 * i);
        return v;
    };
    auto get64 = [&](const std::vector<uint8_t>& b, uint64_t at) {
        const uint64_t first = get32(b, at), second = get32(b, at + 4);
        return big ? (first << 32) | second : (second << 32) | first;
    };
    const uint32_t segmentSize = get32(file, 8);
    // Where each byte of the table lies in the file, in the chain's order.
    std::vector<uint64_t> where;
    for (uint32_t n = get32(file, 20); n != 0 && n != 0xFFFFFFFFu && where.size() < file.size();
         n = get32(file, 1024 + uint64_t{n - 1} * 4)) {
        const uint64_t start = 1024 + uint64_t{n - 1} * segmentSize;
        for (uint64_t i = 0; i < segmentSize && start + i < file.size(); ++i) where.push_back(start + i);
    }
    if (where.size() < 24) throw std::runtime_error("no files table: " + path);
    std::vector<uint8_t> table(where.size());
    for (size_t i = 0; i < where.size(); ++i) table[i] = file[where[i]];
    const uint64_t length = get64(table, 8);
    const uint32_t count = static_cast<uint32_t>(length / 24);
    OldBytes old(big);
    for (uint32_t k = 0; k < count; ++k) {
        const uint64_t at = uint64_t{k} * 24;
        old.U32(get32(table, at));
        old.U32(get32(table, at + 4));
        old.U32(k == 0 ? count * 20 : static_cast<uint32_t>(get64(table, at + 8)));
        const uint64_t id = get64(table, at + 16);
        old.U32(static_cast<uint32_t>(big ? id >> 32 : id));
        old.U32(static_cast<uint32_t>(big ? id : id >> 32));
    }
    for (uint64_t i = 0; i < length && i < where.size(); ++i) file[where[i]] = i < old.bytes.size() ? old.bytes[i] : 0;
    file[2] = big ? 0 : 32;
    file[3] = big ? 32 : 0;
    PutDiskBytes(path, file);
}

} // namespace fbl_test

#endif
