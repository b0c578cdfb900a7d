// The compiler of method-field formulas, as the field layer sees it.
//
// FBL_CompileExpression compiles the formula text of a method field into a
// new expression tree over the fields of the field's owner object. The SQL
// layer installs its parser here (OBL_SetExpressionParser,
// sql/OBL_Parser.h, does it with FBL_SetExpressionCompiler); until then
// every compilation raises the parser's exception (xOBL_ParserError), so a
// formula is never taken for valid unchecked. A parse error is raised the
// same way.
//
// Ownership: the caller owns the returned tree. Threads: the host's thread;
// the compiler is installed once at start-up.
#ifndef OSTROVANE_FIELDS_FBL_EXPRESSIONCOMPILER_H
#define OSTROVANE_FIELDS_FBL_EXPRESSIONCOMPILER_H

#include "core/FBL_Exception.h"
#include "fields/interfaces/FBL_Expression.h"

class FBL_FieldOwner;

using FBL_ExpressionCompiler = FBL_Expression* (*)(FBL_FieldOwner* owner, const char* text);

inline FBL_ExpressionCompiler& FBL_InstalledExpressionCompiler() {
    static FBL_ExpressionCompiler compiler = nullptr;
    return compiler;
}
// None removes the installed compiler.
inline void FBL_SetExpressionCompiler(FBL_ExpressionCompiler compiler) { FBL_InstalledExpressionCompiler() = compiler; }

inline FBL_Expression* FBL_CompileExpression(FBL_FieldOwner* owner, const char* text) {
    FBL_ExpressionCompiler compiler = FBL_InstalledExpressionCompiler();
    if (!compiler) throw xOBL_ParserError();
    return compiler(owner, text);
}

#endif
