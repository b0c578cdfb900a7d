// The platform contract: everything a platform supplies to the portable
// engine, call by call, with what the engine relies on.
//
// The portable code (core/ and every layer above it) reaches the operating
// system only through the declarations below. The Mac build implements them
// in core/platform/*Mac*.cpp over the stand-ins of standins/mac/, the
// Windows build in platform-windows/ over Win32; another platform implements
// the same declarations and nothing else (its types in a header of its own,
// see the types section, and its file class), and reads this file to know its
// whole job. The build, not this file, chooses the platform: CMake names the
// platform's headers (core/CMakeLists.txt) and builds its sources.
//
// Conventions: a failure the engine must see is raised as an xFBL_Exception
// whose code is the platform's own error number (and which carries no text);
// "REQUIRES:" lines are what the caller guarantees, and a platform need not
// check them. Unless a section says otherwise, every call is made on the
// host's thread only.
#ifndef OSTROVANE_CORE_PLATFORM_FBL_PLATFORM_H
#define OSTROVANE_CORE_PLATFORM_FBL_PLATFORM_H

#include <cstdint>
#include <vector>

// ---------------------------------------------------------------- platform types
//
// Each platform names these for itself; the portable code treats them as
// opaque apart from what the sections below say.

// The platform's picture in memory (on both builds a packed
// device-independent bitmap, see the pictures section).
struct FBL_Picture;

// The platform's names, from the header of the build's platform
// (core/platform/FBL_PlatformTypesMac.h, platform-windows/FBL_PlatformTypesWin.h),
// which the build names in OSTROVANE_PLATFORM_TYPES. Each must name:
// - FBL_FileSpec: the platform's record of a file, copied by value.
// - FBL_SortTable: one collation table of a language, plain data copied by
//   value.
// - FBL_PlatformFile: the platform file class (see the files section),
//   declared; core/platform/FBL_PlatformFile.h gives its definition.
// - kFBL_DuplicateFileName: the platform's error number when a file to be
//   made exclusively exists already.
// - kFBL_FileNotFound: the platform's error number for a file that does not
//   exist.
// - kFBL_NoWritePermission: the platform's error number for a change to a
//   file opened read-only.
#include OSTROVANE_PLATFORM_TYPES

// ---------------------------------------------------------------- files
//
// The platform file is a concrete FBL_File (core/FBL_File.h) over a file
// record: the Mac build's FBL_FileMacOS in core/platform/FBL_File_Mac.h,
// the Windows build's FBL_FileWin; core/platform/FBL_PlatformFile.h gives
// the build's FBL_PlatformFile (the header named in OSTROVANE_PLATFORM_FILE),
// and the data file derives from it.
// Beyond the FBL_File contract it must:
// - Construct from an FBL_FileSpec without touching the disk.
// - Create(creator, type): delete an existing file of the record, then make
//   an empty one stamped with the two codes; the file stays closed.
//   REQUIRES: the file is closed.
// - CreateNew(creator, type): the same without deleting: when anything
//   stands under the name it raises kFBL_DuplicateFileName and changes
//   nothing, so that a name is made and taken in one step.
// - Open() count its calls: the first opens the file (read-only when the
//   file, its volume or the access is locked) and takes its length; Close()
//   undoes one Open, the last flushes in flush mode and closes.
// - ReadRaw(buffer, position, n) read exactly n bytes or raise (the
//   platform's end-of-file number when the file is shorter);
//   ReadRawAvailable read at most n and answer how many.
// - WriteRaw extend the file when the range passes its end; a refusal for
//   lack of permission marks the file read-only and raises.
// - SetLength cut or extend the file; GetLength answer the open length, or
//   the stored one (or the end of cached data, if longer) when closed.
// - Flush write the modified cached blocks back, then the platform's own
//   buffers; a failing write-back leaves the blocks modified and raises.
// - Delete remove the disk file and drop its cached blocks unwritten.
// - Exists(), GetName() (the record's length-prefixed name) and GetPath()
//   (the full path, kept after the first call).

// The record of a path whose folder exists (the file itself need not
// exist). Returns 0, or the platform's error number: the folder part does
// not resolve or names a file, or the leaf name is empty or longer than 63
// bytes. A path without '/' is in the current folder.
// REQUIRES: path and spec are not null.
int16_t PathToFileSpec(const char* path, FBL_FileSpec* spec);
// A copy of the record with another (NUL-terminated) leaf name in the same
// folder; a name longer than 63 bytes raises rather than naming another file.
void FileSpecWithName(const FBL_FileSpec& spec, FBL_FileSpec* out, const char* name);
// The part of a path after its last '/', or the whole path.
const char* LeafName(const char* path);
// The creator code the file of the record is stamped with, or fallback when
// the platform keeps none or the file cannot be asked.
uint32_t FBL_FileCreatorOf(const FBL_FileSpec& spec, uint32_t fallback);

// The record of a file of the length-prefixed name (1 to 63 bytes) in the
// system's folder for temporary items on the system disk, made when it is
// missing. Returns true when no file of that name exists yet, false when one
// does; any other failure is raised. (The Windows build ignores the name and
// takes a unique one from the system's temporary-file service.)
bool FBL_TemporaryFileSpec(const unsigned char* name, FBL_FileSpec* spec);

// Whether a database's description file is named its base name (the given
// name less a final ".oxd" in any case) plus ".oxd" (true: the Windows
// build, whose files are told apart by extension), or keeps the name the
// caller gave (false: the Mac build, where a name without ".oxd" names a
// description file without extension). The other files of a database are
// always the base name plus ".dat", ".ind" and ".blb". Any thread may call
// it; the answer never changes.
bool FBL_DescriptionFileTakesExtension();

// ---------------------------------------------------------------- imported files
//
// The BLOB file stores a platform file whole (FBL_BLOBFile::ImportFile): its
// name, codes and flags, then its data fork, then its resource fork. A file
// of a platform without forks has no resource fork; a platform whose import
// is not built raises on the open.

class FBL_ImportFileReader {
public:
    virtual ~FBL_ImportFileReader() = default;
    // The leaf name as a length-prefixed string of at most 63 bytes.
    virtual const unsigned char* GetName() const = 0;
    // The file's creator and type codes and its Finder flags (0 where the
    // platform keeps none).
    virtual uint32_t GetCreator() const = 0;
    virtual uint32_t GetType() const = 0;
    virtual uint16_t GetFlags() const = 0;
    // The length of the data fork (fork 0) or the resource fork (fork 1; 0
    // for a file without one), taken at the open.
    // REQUIRES: fork is 0 or 1.
    virtual uint32_t GetForkSize(int fork) const = 0;
    // Reads exactly n bytes at offset of the fork, or raises: the platform's
    // error number, kFBL_EndOfFileError for a fork that shrank since the open.
    // REQUIRES: fork is 0 or 1; buffer holds n bytes.
    virtual void ReadFork(int fork, uint64_t offset, uint32_t n, void* buffer) = 0;
};

// Opens the file of the record and both its forks for reading; a new reader,
// owned by the caller, that closes them when deleted. Raises the platform's
// error number when the file or a fork cannot be opened or asked (the file's
// information first, then the data fork, then the resource fork), the
// damaged-file error (FBL_RaiseDamagedFile) for a fork longer than 2^32 - 1
// bytes, and fbl::kInternalError on a platform whose import is not built
// (the Windows build: the import form keeps two forks and Mac codes).
FBL_ImportFileReader* FBL_OpenImportFile(const FBL_FileSpec& spec);

// ---------------------------------------------------------------- locks
//
// The native objects behind FBL_Mutex and FBL_Critical (core/FBL_Locks.h).
// Both are safe under pre-emptive threads; any thread may call them.

class FBL_SyncObjectNative {
public:
    virtual ~FBL_SyncObjectNative() = default;
    // The platform's result: 0 on success.
    virtual int32_t Lock(int32_t timeout) = 0;
    virtual int32_t Unlock() = 0;
};

// A recursive mutex: the thread holding it may lock it again and unlocks it
// as often. The timeout (ticks, or kFBL_WaitForever) may be ignored, the
// wait having no limit.
// REQUIRES: Unlock only by the thread holding the mutex.
class FBL_MutexNative : public FBL_SyncObjectNative {};

// A re-entrant critical section: Enter by the owner counts, Leave by the
// owner uncounts and frees it at zero, Leave by any other thread does
// nothing. Waiting threads yield between attempts. Enter raises the
// platform's error number when the calling thread cannot be identified.
class FBL_CriticalNative {
public:
    virtual ~FBL_CriticalNative() = default;
    virtual void Enter() = 0;
    virtual void Leave() = 0;
};

// New native objects, owned by the caller; never null.
FBL_MutexNative* FBL_NewMutexNative();
FBL_CriticalNative* FBL_NewCriticalNative();

// ---------------------------------------------------------------- threads
//
// The engine never starts a thread of its own; it runs among the host's
// cooperative threads. Any thread may call these.

class FBL_ThreadObject;

// Hands the processor to any other ready cooperative thread and returns; a
// build whose threads are all pre-emptive (Windows) does nothing.
void ThreadYield();
// The calling thread's identifier, compared for equality only; never 0.
// Raises the platform's error number on failure.
uint32_t GetCurrentThreadID();
// The tick count (1/60 s since start-up), wrapping at 2^32.
uint32_t FBL_TickCount();
// Registers FBL_ThreadEntry (core/FBL_Thread.h) as the entry of threads the
// host starts for the engine (InitThreadSupport) and removes it again
// (FreeThreadSupport); ThreadSupportActive tells which was called last.
void InitThreadSupport();
void FreeThreadSupport();
bool ThreadSupportActive();

// ---------------------------------------------------------------- debugger output

// Sends one trace to the debugger output (the command layer's traces of
// SETDEBUGLEVEL). text is the formatted trace, NUL-terminated, at most 511
// bytes; endsLine tells that its format ended in a line feed, so that a final
// line feed of text is the line's end: a platform whose debugger takes
// length-prefixed lines (the Mac build: DebugStr, at most 255 bytes) drops
// it, one whose debugger takes a stream (the Windows build:
// OutputDebugStringA) sends the text whole.
// REQUIRES: text is not null.
void FBL_DebuggerOutput(const char* text, bool endsLine);

// ---------------------------------------------------------------- memory

// The memory bound B of cache sizing: half of the largest block the system
// could give now, in bytes.
uint32_t FBL_GetMemoryBound();
// True when a cache may not be larger than B (a system with a fixed
// application heap; an unanswered question counts as such a system).
bool FBL_CacheSizeCappedByMemory();
// The largest block of memory the system could give now, in bytes; at most
// 2^31 - 1 and never 0. Any thread may call it.
uint32_t FBL_LargestFreeBlock();

// ---------------------------------------------------------------- date settings

// The system's date order (0 month-day-year, 1 day-month-year, 2 year-month-
// day; 3 to 5 the other orders) and its date and time separators.
struct FBL_SystemDateSettings {
    uint8_t dateOrder;
    char dateSeparator;  // 0: none given
    char timeSeparator;  // 0: none given
};
// Fills out with the system's current settings and returns true; false (out
// unchanged) when the system gives none.
// REQUIRES: out is not null.
bool FBL_GetSystemDateSettings(FBL_SystemDateSettings* out);

// ---------------------------------------------------------------- languages
//
// Text is in the native 8-bit character set: cp1252 on a little-endian
// machine, Mac OS Roman on a big-endian one. Any thread may call these.

// Change the case of n bytes in place through fixed tables of the native
// set; a byte whose other case is no single byte of the set stays, the
// length never changes. REQUIRES: text holds n bytes (null only when n = 0).
void FBL_UppercaseText(char* text, uint32_t n);
void FBL_LowercaseText(char* text, uint32_t n);

// The platform's map from language names to the identifiers of its
// collation tables: count rows, names compared byte-exactly, living as long
// as the process. REQUIRES: count is not null.
struct FBL_LanguageName {
    const char* name;
    int32_t identifier;
};
const FBL_LanguageName* FBL_GetLanguageNames(uint32_t* count);

// A new copy of the system's collation table of a language identifier
// (core/FBL_Language.h), owned by the caller and freed with
// FBL_DeleteSortTable; null when the system has none. The order a table
// gives never changes, so an index built under it stays valid.
FBL_SortTable* FBL_CopySortTable(int32_t identifier);
void FBL_DeleteSortTable(FBL_SortTable* table);
// The language name of the identifier's table as a length-prefixed string
// of at most 255 bytes; name[0] = 0 when there is none.
// REQUIRES: name holds 256 bytes.
void FBL_GetSortTableName(int32_t identifier, unsigned char* name);
// -1, 0 or +1 as text a sorts before, with or after text b under the table
// (a null table compares unsigned bytes); a prefix sorts first. A failing
// system comparison raises rather than answering.
int32_t FBL_CompareText(const char* a, uint32_t na, const char* b, uint32_t nb, const FBL_SortTable* table);

// ---------------------------------------------------------------- resources
//
// The engine's own string lists (the error texts, the field-type names) as
// resource files the system can open by name.

// One list: its resource id and the item of a 1-based index (null past the
// end). The item texts live as long as the process.
struct FBL_StringList {
    int16_t id;
    const char* (*item)(uint16_t index);
};
// Makes a resource file of the name holding the lists (copied) openable by
// name; installing the name again replaces its lists.
// REQUIRES: lists holds count entries.
void FBL_InstallStringLists(const char* fileName, const FBL_StringList* lists, uint16_t count);
// Item index (1-based) of list listId from the open resource files, most
// recently opened first, as a length-prefixed string of at most 255 bytes;
// out[0] = 0 when no open file has the list or the item.
// REQUIRES: out holds 256 bytes.
void FBL_GetIndString(unsigned char* out, int16_t listId, int16_t index);

// ---------------------------------------------------------------- pictures
//
// The Picture field stores pictures as JPEG streams and asks the platform to
// convert its own pictures to and from them. This build's picture is a
// packed device-independent bitmap: a 40-byte information header (words
// little-endian: u32 header size, i32 width, i32 height (positive: the rows
// bottom-up), u16 planes, u16 bits per pixel (1, 4, 8, 16, 24 or 32), u32
// compression (0: none), u32 image size, two i32 resolutions in pixels per
// metre, u32 colours used, u32 colours important), the colour table (4 bytes
// an entry: blue, green, red, 0; colours used entries, or 2^bits for 8 bits
// and fewer when that is 0), then the pixel rows, each padded to 32 bits.
// The JPEG codec is libjpeg over in-memory sources and destinations; a
// codec error never ends the process, it makes the call fail.

// A picture holding a copy of the bytes (stored bytes handed back as they
// are). REQUIRES: bytes holds size bytes (null only when size is 0).
FBL_Picture* FBL_NewPicture(const uint8_t* bytes, uint32_t size);
void FBL_DeletePicture(FBL_Picture* picture);
// The picture's bytes and their number.
const uint8_t* FBL_PictureBytes(const FBL_Picture* picture);
uint32_t FBL_PictureSize(const FBL_Picture* picture);
// Compresses the picture to a baseline JPEG stream of three components at
// the quality (0 to 100) into jpeg, and fills the 10-byte picture header of
// the stored form: the stream's length (low 16 bits), top 0, left 0, height,
// width, each a 16-bit word little-endian. False (jpeg empty) for a bitmap
// the platform cannot read (header, bit count, compression, a colour table
// or rows past its bytes) or a codec failure.
// REQUIRES: picture, header and jpeg are not null.
bool FBL_PictureToJPEG(const FBL_Picture* picture, uint16_t quality, uint8_t* header, std::vector<uint8_t>* jpeg);
// A new 24-bit picture of the stream's size from a JPEG stream (grey
// streams become three equal components); none for a stream the codec
// cannot decode or whose picture would not fit in memory.
FBL_Picture* FBL_JPEGToPicture(const uint8_t* jpeg, uint32_t length);

#endif
