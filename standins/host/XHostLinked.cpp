// The plug-in's entry points when it is linked into the program.
#include "host/XHost.h"

XHostPlugin XHostLinkedPlugin() {
    XHostPlugin p;
    p.handshake = getXtable;
    p.dispatch = Dispatch;
    p.prepareSpaceDefault = PrepareSpace_mc;
    p.mallocHook = &pMalloc;
    p.reallocHook = &pRealloc;
    p.prepareSpaceHook = &PrepareSpace;
    p.getVariableHook = &pGetVariableEx;
    p.setVariableHook = &pSetVariableEx;
    return p;
}
