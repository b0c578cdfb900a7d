// The entry of the expression parser, as the field layer sees it.
//
// ParseExpression compiles the formula text of a method field into a new
// expression tree over the fields of the context's base object; a parse
// error is raised as the parser's exception (xOBL_ParserError). Until the
// SQL layer installs its parser (OBL_SetExpressionParser), every parse
// raises xOBL_ParserError, so a formula is never taken for valid unchecked.
//
// Ownership: the caller owns the returned tree. Threads: the host's thread;
// the parser is installed once at start-up.
#ifndef OSTROVANE_SQL_OBL_PARSER_H
#define OSTROVANE_SQL_OBL_PARSER_H

#include "core/FBL_Exception.h"
#include "sql/OBL_Item.h"

class OBL_BaseObject;

// What the parser may use: a field passes only its owner object, the rest
// zeroed.
struct OBL_ParserContext {
    OBL_BaseObject* mObject = nullptr;
    void* mReserved[3] = {nullptr, nullptr, nullptr};
};

using OBL_ExpressionParser = OBL_Item* (*)(const OBL_ParserContext& context, const char* text);

inline OBL_ExpressionParser& OBL_InstalledExpressionParser() {
    static OBL_ExpressionParser parser = nullptr;
    return parser;
}
inline void OBL_SetExpressionParser(OBL_ExpressionParser parser) { OBL_InstalledExpressionParser() = parser; }

inline OBL_Item* ParseExpression(const OBL_ParserContext& context, const char* text) {
    OBL_ExpressionParser parser = OBL_InstalledExpressionParser();
    if (!parser) throw xOBL_ParserError();
    return parser(context, text);
}

#endif
