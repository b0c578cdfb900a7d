// The Windows build's import reader. The import form keeps a file's two
// forks and its Mac codes; the import of a plain Windows file is not built
// yet, so the open raises.
#include "core/platform/FBL_Platform.h"

#include "core/FBL_ErrorTable.h"
#include "core/FBL_Exception.h"

FBL_ImportFileReader* FBL_OpenImportFile(const FBL_FileSpec& spec) {
    (void)spec;
    throw xFBL_Exception(fbl::kInternalError);
}
