// The image's initializers: checked to point into its code while every page is readable,
// run once the image is registered.
#include "macho_loader.h"

#include <algorithm>

extern char** environ;

namespace macho {

// Every initializer run points into the image's code, where a damaged rebase or pointer
// would send the call anywhere. Read while every page is still readable: the slots'
// segment may not be once protected.
bool MachOLoader::checkInitializers() {
    for (uint64_t slot : initializerSlots_) {
        uint8_t* target;
        std::memcpy(&target, at(slot), sizeof target);
        const auto inCode = [&](const Segment& s) {
            return (s.initprot & macho::kProtExecute) && target >= at(s.vmaddr) && target < at(s.vmaddr) + s.vmsize;
        };
        if (!std::any_of(segments_.begin(), segments_.end(), inCode))
            return fail("initializer at " + hex(slot) + " points to " + hex(reinterpret_cast<uint64_t>(target)) +
                        ", outside the image's code");
        initializers_.push_back(target);
    }
    return true;
}

void MachOLoader::runInitializers() {
    using Initializer = void (*)(int, const char**, const char**, const char**, const void*);
    static const char* kNoArguments[] = {nullptr};
    for (uint8_t* function : initializers_)
        reinterpret_cast<Initializer>(function)(0, kNoArguments, const_cast<const char**>(environ), kNoArguments,
                                                nullptr);
}

}  // namespace macho
