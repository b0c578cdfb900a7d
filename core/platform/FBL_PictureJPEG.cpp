// This build's pictures: packed device-independent bitmaps, converted to
// and from JPEG streams with libjpeg through in-memory source and
// destination managers (the contract is in FBL_Platform.h).
//
// libjpeg reports errors through error_exit, which must not return. Here it
// long-jumps back to the conversion in progress. The functions that set the
// jump point (CompressRows, DecompressRows) hold no object with a
// destructor: every buffer lives in the caller's frame, so the jump skips
// only libjpeg's C frames and plain data. The managers' callbacks never let
// a C++ exception into libjpeg; a failed allocation there becomes a codec
// error.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <jpeglib.h>

#include "core/FBL_ByteOrder.h"
#include "core/platform/FBL_Platform.h"

struct FBL_Picture {
    std::vector<uint8_t> bytes;
};

FBL_Picture* FBL_NewPicture(const uint8_t* bytes, uint32_t size) {
    auto* p = new FBL_Picture;
    if (size) p->bytes.assign(bytes, bytes + size);
    return p;
}

void FBL_DeletePicture(FBL_Picture* picture) { delete picture; }

const uint8_t* FBL_PictureBytes(const FBL_Picture* picture) { return picture->bytes.data(); }

uint32_t FBL_PictureSize(const FBL_Picture* picture) { return static_cast<uint32_t>(picture->bytes.size()); }

namespace {

constexpr uint32_t kInfoHeaderSize = 40;
// 75 dots per inch, in pixels per metre.
constexpr int32_t kPixelsPerMetre = 2953;

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

void ErrorExit(j_common_ptr info) {
    auto* e = reinterpret_cast<ErrorManager*>(info->err);
    std::longjmp(e->jump, 1);
}

// Messages are not printed: a failure is the call's answer.
void OutputMessage(j_common_ptr) {}

// ---- the in-memory source: the whole stream at once; past its end an
// end-of-image marker, so that a truncated stream ends rather than reads on.

struct MemorySource {
    jpeg_source_mgr pub;
    JOCTET endMarker[2];
};

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr info) {
    auto* src = reinterpret_cast<MemorySource*>(info->src);
    src->endMarker[0] = 0xFF;
    src->endMarker[1] = JPEG_EOI;
    src->pub.next_input_byte = src->endMarker;
    src->pub.bytes_in_buffer = 2;
    return TRUE;
}

void SkipInputData(j_decompress_ptr info, long count) {
    if (count <= 0) return;
    jpeg_source_mgr* src = info->src;
    size_t n = static_cast<size_t>(count);
    if (n > src->bytes_in_buffer) n = src->bytes_in_buffer;
    src->next_input_byte += n;
    src->bytes_in_buffer -= n;
}

// ---- the in-memory destination: a vector that grows as the stream does.

struct MemoryDestination {
    jpeg_destination_mgr pub;
    std::vector<uint8_t>* out;
};

void InitDestination(j_compress_ptr info) {
    auto* d = reinterpret_cast<MemoryDestination*>(info->dest);
    d->pub.next_output_byte = d->out->data();
    d->pub.free_in_buffer = d->out->size();
}

boolean EmptyOutputBuffer(j_compress_ptr info) {
    auto* d = reinterpret_cast<MemoryDestination*>(info->dest);
    size_t used = d->out->size();
    bool grown = true;
    try {
        d->out->resize(std::max<size_t>(used * 2, 4096));
    } catch (...) {
        grown = false;
    }
    // The error leaves by a jump, which must not start inside a handler.
    if (!grown) ErrorExit(reinterpret_cast<j_common_ptr>(info));
    d->pub.next_output_byte = d->out->data() + used;
    d->pub.free_in_buffer = d->out->size() - used;
    return TRUE;
}

void TermDestination(j_compress_ptr info) {
    auto* d = reinterpret_cast<MemoryDestination*>(info->dest);
    d->out->resize(d->out->size() - d->pub.free_in_buffer);
}

// ---- bitmaps

// The layout of a readable bitmap; valid false otherwise.
struct Bitmap {
    bool valid = false;
    uint32_t width = 0, height = 0, bits = 0, colours = 0, stride = 0;
    const uint8_t* table = nullptr;
    const uint8_t* rows = nullptr;
};

Bitmap ReadBitmap(const std::vector<uint8_t>& bytes) {
    Bitmap b;
    if (bytes.size() < kInfoHeaderSize) return b;
    const uint8_t* h = bytes.data();
    uint32_t size = fbl::LoadLE32(h);
    int32_t width = static_cast<int32_t>(fbl::LoadLE32(h + 4));
    int32_t height = static_cast<int32_t>(fbl::LoadLE32(h + 8));
    uint32_t bits = fbl::LoadLE16(h + 14);
    uint32_t compression = fbl::LoadLE32(h + 16);
    uint32_t used = fbl::LoadLE32(h + 32);
    // A larger header (its table would start past 40 bytes) is not this
    // build's, nor are top-down rows (a negative height).
    if (size != kInfoHeaderSize) return b;
    if (width <= 0 || height <= 0 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION) return b;
    if (compression != 0) return b;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return b;
    // A palette of more entries than the pixels can index is no bitmap's.
    if (bits <= 8 && used > (1u << bits)) return b;
    uint32_t colours = used != 0 ? used : (bits <= 8 ? (1u << bits) : 0);
    uint64_t stride = ((uint64_t{bits} * static_cast<uint32_t>(width) + 31) / 32) * 4;
    uint64_t end = uint64_t{kInfoHeaderSize} + uint64_t{colours} * 4 + stride * static_cast<uint32_t>(height);
    if (used > (1u << 24) || end > bytes.size()) return b;
    b.width = static_cast<uint32_t>(width);
    b.height = static_cast<uint32_t>(height);
    b.bits = bits;
    b.colours = colours;
    b.stride = static_cast<uint32_t>(stride);
    b.table = h + kInfoHeaderSize;
    b.rows = b.table + uint64_t{colours} * 4;
    b.valid = true;
    return b;
}

// Image row y (top first) as red, green, blue triplets; false for a row
// with a palette index past the colour table (a damaged bitmap, which is
// refused rather than stored with made-up colours).
bool BitmapRowToRGB(const Bitmap& b, uint32_t y, uint8_t* out) {
    const uint8_t* row = b.rows + uint64_t{b.height - 1 - y} * b.stride;
    bool inTable = true;
    auto fromTable = [&](uint32_t index, uint8_t* px) {
        if (index < b.colours) {
            px[0] = b.table[index * 4 + 2];
            px[1] = b.table[index * 4 + 1];
            px[2] = b.table[index * 4];
        } else {
            px[0] = px[1] = px[2] = 0;
            inTable = false;
        }
    };
    for (uint32_t x = 0; x < b.width; ++x) {
        uint8_t* px = out + uint64_t{x} * 3;
        switch (b.bits) {
            case 1: fromTable((row[x / 8] >> (7 - x % 8)) & 1u, px); break;
            case 4: fromTable(x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 0x0F, px); break;
            case 8: fromTable(row[x], px); break;
            case 16: {
                uint32_t w = fbl::LoadLE16(row + uint64_t{x} * 2);
                px[0] = static_cast<uint8_t>((((w >> 10) & 31) << 3) | 7);
                px[1] = static_cast<uint8_t>((((w >> 5) & 31) << 3) | 7);
                px[2] = static_cast<uint8_t>(((w & 31) << 3) | 7);
                break;
            }
            default: {  // 24 and 32: blue, green, red (, reserved)
                const uint8_t* p = row + uint64_t{x} * (b.bits / 8);
                px[0] = p[2];
                px[1] = p[1];
                px[2] = p[0];
                break;
            }
        }
    }
    return inTable;
}

// The compression proper; false after a codec error. No object with a
// destructor lives here (see the file comment).
bool CompressRows(const Bitmap& b, int quality, uint8_t* row, std::vector<uint8_t>* out) {
    jpeg_compress_struct info;
    ErrorManager errors;
    MemoryDestination dest;
    // An error inside jpeg_create_compress (before it clears the structure)
    // jumps to the destroy below, which must then find no memory manager.
    std::memset(&info, 0, sizeof info);
    info.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = ErrorExit;
    errors.pub.output_message = OutputMessage;
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    dest.pub.init_destination = InitDestination;
    dest.pub.empty_output_buffer = EmptyOutputBuffer;
    dest.pub.term_destination = TermDestination;
    dest.out = out;
    info.dest = &dest.pub;
    info.image_width = b.width;
    info.image_height = b.height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        if (!BitmapRowToRGB(b, info.next_scanline, row)) {
            jpeg_destroy_compress(&info);
            return false;
        }
        JSAMPROW rows[1] = {row};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

// What the decompression found and filled.
struct Decoded {
    std::vector<uint8_t>* bitmap;
    std::vector<uint8_t>* row;
};

void StoreInfoHeader(uint8_t* h, uint32_t width, uint32_t height, uint32_t imageSize) {
    std::memset(h, 0, kInfoHeaderSize);
    fbl::StoreLE32(h, kInfoHeaderSize);
    fbl::StoreLE32(h + 4, width);
    fbl::StoreLE32(h + 8, height);
    fbl::StoreLE16(h + 12, 1);
    fbl::StoreLE16(h + 14, 24);
    fbl::StoreLE32(h + 20, imageSize);
    fbl::StoreLE32(h + 24, static_cast<uint32_t>(kPixelsPerMetre));
    fbl::StoreLE32(h + 28, static_cast<uint32_t>(kPixelsPerMetre));
}

// The decompression proper; false after a codec error or for a picture that
// would not fit. No object with a destructor lives here.
bool DecompressRows(const uint8_t* jpeg, uint32_t length, Decoded* d) {
    jpeg_decompress_struct info;
    ErrorManager errors;
    MemorySource src;
    std::memset(&info, 0, sizeof info);  // as in CompressRows
    info.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = ErrorExit;
    errors.pub.output_message = OutputMessage;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    src.pub.init_source = InitSource;
    src.pub.fill_input_buffer = FillInputBuffer;
    src.pub.skip_input_data = SkipInputData;
    src.pub.resync_to_restart = jpeg_resync_to_restart;
    src.pub.term_source = TermSource;
    src.pub.next_input_byte = jpeg;
    src.pub.bytes_in_buffer = length;
    info.src = &src.pub;
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    const uint32_t width = info.output_width, height = info.output_height;
    const uint64_t stride = ((uint64_t{width} * 24 + 31) / 32) * 4;
    const uint64_t total = uint64_t{kInfoHeaderSize} + stride * height;
    if (info.output_components != 3 || total > FBL_LargestFreeBlock()) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    // Allocations happen here, in this frame, never inside libjpeg's.
    try {
        d->bitmap->assign(static_cast<size_t>(total), 0);
        d->row->assign(uint64_t{width} * 3, 0);
    } catch (...) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    uint8_t* bitmap = d->bitmap->data();
    StoreInfoHeader(bitmap, width, height, static_cast<uint32_t>(stride * height));
    uint8_t* row = d->row->data();
    while (info.output_scanline < height) {
        JSAMPROW rows[1] = {row};
        jpeg_read_scanlines(&info, rows, 1);
        // The first image row is the last bitmap row.
        uint8_t* target = bitmap + kInfoHeaderSize + uint64_t{height - info.output_scanline} * stride;
        for (uint32_t x = 0; x < width; ++x) {
            target[x * 3] = row[x * 3 + 2];
            target[x * 3 + 1] = row[x * 3 + 1];
            target[x * 3 + 2] = row[x * 3];
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

} // namespace

bool FBL_PictureToJPEG(const FBL_Picture* picture, uint16_t quality, uint8_t* header, std::vector<uint8_t>* jpeg) {
    jpeg->clear();
    Bitmap b = ReadBitmap(picture->bytes);
    if (!b.valid) return false;
    // The stream starts in a buffer of a quarter byte a pixel (a common
    // ratio) and grows by doubling as the destination fills it; the first
    // buffer is bounded so that a large bitmap does not ask for it all.
    std::vector<uint8_t> row;
    try {
        row.resize(uint64_t{b.width} * 3);
        jpeg->resize(static_cast<size_t>(std::min<uint64_t>(4096 + uint64_t{b.width} * b.height / 4, 1u << 22)));
    } catch (const std::bad_alloc&) {
        jpeg->clear();
        return false;
    }
    if (!CompressRows(b, quality > 100 ? 100 : quality, row.data(), jpeg)) {
        jpeg->clear();
        return false;
    }
    fbl::StoreLE16(header, static_cast<uint16_t>(jpeg->size()));
    fbl::StoreLE16(header + 2, 0);
    fbl::StoreLE16(header + 4, 0);
    fbl::StoreLE16(header + 6, static_cast<uint16_t>(b.height));
    fbl::StoreLE16(header + 8, static_cast<uint16_t>(b.width));
    return true;
}

FBL_Picture* FBL_JPEGToPicture(const uint8_t* jpeg, uint32_t length) {
    if (!jpeg || length == 0) return nullptr;
    auto* picture = new FBL_Picture;
    std::vector<uint8_t> row;
    Decoded d{&picture->bytes, &row};
    if (!DecompressRows(jpeg, length, &d)) {
        delete picture;
        return nullptr;
    }
    return picture;
}
