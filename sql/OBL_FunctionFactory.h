// The function factory: a name followed by an opening parenthesis in a
// formula is a call of one of the language's 65 functions.
//
// MakeFunctionItem reads the arguments in the function's shape (one
// argument, a fixed count, a range of counts, or any number) and builds its
// item. A name is that function only when its text is the function's name,
// in any case (NameHash, the weighted byte sum, only picks the candidate:
// HEX shares its hash with COS and is no function). An unknown name reads
// nothing and gives none; the parser then reports 608 behind the opening
// parenthesis. IF, IFNULL, the string functions (sql/OBL_ItemFuncString.h),
// the numeric functions (sql/OBL_ItemFuncNumeric.h) and the date and time
// functions (sql/OBL_ItemFuncDateTime.h) are built here. An entry without a
// builder (none today) is accepted by name and shape and raises 616
// ("Function X is not built yet").
// HEAD and TAIL written with NOT before their second argument take the
// NOT's operand and set their NOT flag.
//
// On entry the opening parenthesis is the parser's current token; on return
// from a known function the token behind the last argument is.
// Ownership: the caller owns the returned item; the name stays the caller's.
#ifndef OSTROVANE_SQL_OBL_FUNCTIONFACTORY_H
#define OSTROVANE_SQL_OBL_FUNCTIONFACTORY_H

#include <cstdint>

class ExprParser;
class OBL_Item;
class OBL_Item_Str;

// h = c0 * 255 + c1 * 254 + ..., each byte signed, in 32-bit wrapping
// arithmetic (the weight falls by one per byte, past zero too).
int32_t NameHash(const char* name);

// The function item of the name, or none for an unknown name.
OBL_Item* MakeFunctionItem(ExprParser& parser, OBL_Item_Str* name);

// The number of function names the factory knows.
uint32_t FunctionNameCount();

#endif
