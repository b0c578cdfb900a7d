// Loading a bit-set file into a bit set, and storing a bit set into one.
//
// The bit area of an FBL_BitSetFile (core/) is the memory image of an
// FBL_BitSet: record r is bit (r - 1) % 8 of byte (r - 1) / 8, least
// significant bit first, in both byte orders. These functions copy it byte
// for byte; they live with the record sets so that the storage kernel does
// not depend on them.
//
// Loaded sets keep the set's invariant: bits above its maximum (the spare
// bits of its last word) are clear, whatever the file holds there.
//
// The loading lives here, not in core, so that core stays below fields. The
// table writes the record file's 8-byte header itself.
#ifndef OSTROVANE_FIELDS_FBL_BITSETFILELOAD_H
#define OSTROVANE_FIELDS_FBL_BITSETFILELOAD_H

#include <cstdint>

class FBL_BitSet;
class FBL_BitSetFile;

// A new set (the caller deletes it) whose maximum is 8 x the bytes of the
// bit area, holding exactly the file's set bits; the empty set of maximum 0
// when the area has no bytes. The file must be open. A failed read deletes
// the set and raises the read's error.
FBL_BitSet* FBL_LoadBitSet(FBL_BitSetFile& file);

// The same for the given maximum (a table's highest record id, say): bits of
// the file above it are not taken, bits the file does not reach are clear.
FBL_BitSet* FBL_LoadBitSet(FBL_BitSetFile& file, uint32_t maximum);

// The file's bit area becomes the set's image: its bit count is the set's
// maximum ((maximum - 1) / 8 + 1 bytes, none for maximum 0), written in one
// write. The header is not touched.
void FBL_StoreBitSet(FBL_BitSetFile& file, const FBL_BitSet& set);

#endif
