// The entry of the expression parser of the SQL layer.
//
// ParseExpression compiles a formula text into a new expression tree over
// the fields of the context's base object; a parse error is raised as the
// parser's exception (xOBL_ParserError). Until the SQL layer installs its
// parser (OBL_SetExpressionParser), every parse raises xOBL_ParserError, so a
// formula is never taken for valid unchecked. The engine installs the
// expression language's parser with OBL_InstallExpressionParser
// (sql/OBL_ExprParser.h).
//
// Installing the parser also installs it as the field layer's compiler of
// method formulas (fields/interfaces/FBL_ExpressionCompiler.h): a field's owner object
// becomes the context's base object.
//
// Ownership: the caller owns the returned tree. Threads: the host's thread;
// the parser is installed once at start-up.
#ifndef OSTROVANE_SQL_OBL_PARSER_H
#define OSTROVANE_SQL_OBL_PARSER_H

#include "core/FBL_Exception.h"
#include "database/OBL_BaseObject.h"
#include "fields/interfaces/FBL_ExpressionCompiler.h"
#include "sql/OBL_Item.h"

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

inline OBL_Item* ParseExpression(const OBL_ParserContext& context, const char* text) {
    OBL_ExpressionParser parser = OBL_InstalledExpressionParser();
    if (!parser) throw xOBL_ParserError();
    return parser(context, text);
}

// The field layer's compiler over the installed parser: the field's owner
// (a base object; an owner of another class passes none) is the context's.
inline FBL_Expression* OBL_CompileFieldExpression(FBL_FieldOwner* owner, const char* text) {
    OBL_ParserContext context;
    context.mObject = dynamic_cast<OBL_BaseObject*>(owner);
    return ParseExpression(context, text);
}

// None removes the parser (and the field layer's compiler).
inline void OBL_SetExpressionParser(OBL_ExpressionParser parser) {
    OBL_InstalledExpressionParser() = parser;
    FBL_SetExpressionCompiler(parser ? OBL_CompileFieldExpression : nullptr);
}

#endif
