// FBL_Deleter<T>: deletes the object a caller's pointer variable holds when
// the scope that made the holder ends, on every way out, the exceptional one
// included. A caller that keeps the object beyond the scope sets its variable
// to null first (or calls Release), so nothing is deleted.
#ifndef OSTROVANE_CORE_FBL_DELETER_H
#define OSTROVANE_CORE_FBL_DELETER_H

#include <cstdint>

template <class T>
class FBL_Deleter {
public:
    explicit FBL_Deleter(T** variable) : mVariable(variable), mArmed(1) {}
    FBL_Deleter(const FBL_Deleter&) = delete;
    FBL_Deleter& operator=(const FBL_Deleter&) = delete;

    virtual ~FBL_Deleter() {
        if (mArmed && mVariable && *mVariable) {
            delete *mVariable;
            *mVariable = nullptr;
        }
    }

    // Hands the object back to the caller: the holder deletes nothing.
    T* Release() {
        mArmed = 0;
        return mVariable ? *mVariable : nullptr;
    }

private:
    T** mVariable;
    uint8_t mArmed;
};

#endif
