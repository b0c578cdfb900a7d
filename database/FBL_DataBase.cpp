#include "database/FBL_DataBase.h"

#include "core/FBL_Cache.h"
#include "core/FBL_Exception.h"

FBL_DataBase::~FBL_DataBase() {
    try {
        DeleteTempFile();
    } catch (...) {
    }
}

bool FBL_DataBase::IsOpen() const { return mDescriptionFile && mDescriptionFile->IsOpen(); }

FBL_DataFile* FBL_DataBase::CreateTempFile(bool temporary) {
    if (!mIndexFile) throw xFBL_Exception(fbl::kAssertionNull);
    if (!temporary || !mIndexFile->IsReadOnly()) return mIndexFile;
    if (!mTempFile) {
        if (!mDescriptionFile) throw xFBL_Exception(fbl::kAssertionNull);
        uint8_t creatorValue = static_cast<uint8_t>(mDescriptionFile->GetHeader().mCreatorValue);
        mTempFile = FBL_CreateTemporaryDataFile(mDescriptionFile->GetName(), creatorValue, this);
    }
    return mTempFile;
}

void FBL_DataBase::Flush() {
    FBL_Cache* main = GetMainEngineCache();
    if (!main || mReadOnly) return;
    main->FlushAll();
    if (FBL_Cache* small = GetSmallEngineCache()) small->FlushAll();
    FBL_DataFile* files[] = {mDescriptionFile, mDataFile, mBLOBFile, mIndexFile};
    for (uint32_t i = 0; i < 4; ++i) {
        FBL_DataFile* f = files[i];
        bool seen = false;
        for (uint32_t j = 0; j < i; ++j) seen = seen || files[j] == f;
        if (f && !seen && f->IsOpen()) f->Flush();
    }
}

void FBL_DataBase::UpdateReadOnly() {
    bool readOnly = (mDescriptionFile && mDescriptionFile->IsReadOnly()) || (mDataFile && mDataFile->IsReadOnly()) ||
                    (mBLOBFile && mBLOBFile->IsReadOnly());
    mReadOnly = readOnly ? 1 : 0;
}

void FBL_DataBase::DeleteTempFile() {
    if (!mTempFile) return;
    FBL_DataFile* temporary = mTempFile;
    mTempFile = nullptr;
    try {
        while (temporary->IsOpen()) temporary->Close();
        temporary->Delete();
    } catch (...) {
        delete temporary;
        throw;
    }
    delete temporary;
}
