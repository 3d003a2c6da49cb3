// What the image exports, read from its trie.
#include "macho_loader.h"

#include <set>

namespace macho {

// The export trie: edges spell the names, terminals hold flags and an address.
bool MachOLoader::readExports() {
    Stream s = stream(info_.exportOff, info_.exportSize, "export info");
    if (info_.exportSize == 0) return true;
    std::vector<std::pair<uint64_t, std::string>> pending{{0, ""}};
    std::set<uint64_t> visited;
    while (!pending.empty()) {
        const auto [node, prefix] = pending.back();
        pending.pop_back();
        if (!visited.insert(node).second) return fail(s.where(node) + ": the trie reaches this node twice");
        uint64_t terminalSize = 0;
        if (!s.seek(node) || !s.uleb(&terminalSize)) return fail(s.where(node) + ": node lies outside the trie");
        const size_t children = s.pos() + terminalSize;
        if (terminalSize) {
            uint64_t flags = 0, address = 0;
            if (!s.uleb(&flags) || !s.uleb(&address) || s.pos() > children)
                return fail(s.where(node) + ": export " + prefix + " runs past its node");
            if ((flags & macho::kExportKindMask) != macho::kExportKindRegular ||
                (flags & (macho::kExportReexport | macho::kExportStubAndResolver)))
                return fail(s.where(node) + ": export " + prefix + " has flags " + hex(flags) +
                            " (thread-local, absolute, re-exported or resolver); only plain ones are handled");
            if (address >= image_->mappingSize - static_cast<uint64_t>(image_->header - image_->mapping))
                return fail(s.where(node) + ": export " + prefix + " at " + hex(address) + " lies outside the image");
            image_->exports[prefix] = address;
        }
        uint8_t count = 0;
        if (!s.seek(children) || !s.byte(&count)) return fail(s.where(node) + ": node runs past the trie");
        for (uint8_t i = 0; i < count; ++i) {
            std::string edge;
            uint64_t child = 0;
            if (!s.cstring(&edge) || !s.uleb(&child)) return fail(s.where(node) + ": edge runs past the trie");
            pending.emplace_back(child, prefix + edge);
        }
    }
    return true;
}

}  // namespace macho
