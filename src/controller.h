// The edit controller: one record behind IEditController and IMidiMapping.
#pragma once

#include <cstdint>

#include "data/params.h"
#include "vst3_abi.h"

struct Controller {
    const IEditControllerVtbl* vtblIEditController;  // its address is the object
    const IMidiMappingVtbl* vtblIMidiMapping;
    uint32_t refCount;
    FUnknown* hostContext;              // borrowed, never called; non-null marks "initialized"
    double parameters[kParamCount];     // plain values by data index
    IComponentHandler* componentHandler;  // holds one reference, given back at the latest by terminate
};

extern const IEditControllerVtbl controllerVtblIEditController;
extern const IMidiMappingVtbl controllerVtblIMidiMapping;

// Gives the members that creation does not set the defaults, so that a host asking for
// values before initialize reads the parameters' defaults rather than stray heap bytes.
void controllerPrepareRecord(Controller* controller);
