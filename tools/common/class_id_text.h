// A class identifier as the 32 upper-case hex digits its four words spell, the text
// moduleinfo.json and preset files carry on every system alike.
#pragma once

#include <string>

#include "vst3_abi.h"

std::string classIdText(const TUID& stored);
