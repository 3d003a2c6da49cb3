#include "macho_libraries.h"

#include <map>
#include <mutex>

#include "macho_libsystem.h"

namespace {

std::mutex registryLock;

std::map<std::string, StandInLookup>& registry() {
    static std::map<std::string, StandInLookup> libraries{{kSystemLibrary, &libSystemSymbol}};
    return libraries;
}

}  // namespace

void standInRegister(const std::string& installName, StandInLookup lookup) {
    const std::lock_guard<std::mutex> hold(registryLock);
    registry()[installName] = lookup;
}

StandInLookup standInFor(const std::string& installName) {
    const std::lock_guard<std::mutex> hold(registryLock);
    const auto found = registry().find(installName);
    return found == registry().end() ? nullptr : found->second;
}

std::string standInNames() {
    const std::lock_guard<std::mutex> hold(registryLock);
    std::string names;
    for (const auto& [name, lookup] : registry()) names += (names.empty() ? "" : ", ") + name;
    return names + " only";
}
