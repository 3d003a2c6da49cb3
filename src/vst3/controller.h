// The edit controller: one record behind IEditController and IMidiMapping.
#pragma once

#include <cstdint>

#include "data/params.h"
#include "vst3_abi.h"

struct Controller {
    const IEditControllerVtbl* vtblIEditController;  // its address is the object
    const IMidiMappingVtbl* vtblIMidiMapping;
    uint32_t refCount;
    FUnknown* hostContext;                // borrowed, never called; non-null marks "initialized"
    double parameters[kParamCount];       // plain values by data index
    IComponentHandler* componentHandler;  // holds one reference, given back at the latest by terminate
};

extern const IEditControllerVtbl controllerVtblIEditController;
extern const IMidiMappingVtbl controllerVtblIMidiMapping;

// createInstance's work: a new controller with one reference, the caller's, as its
// IEditController. Any other interface: kNoInterface, nothing allocated; no memory:
// kOutOfMemory. obj is written only on success.
tresult controllerCreate(const char* iid, void** obj);
