/*
 * Loads the component once and makes each channel's instance from that one load, or answers noHost
 * in a build without the Audio Unit host. The result tells which step failed.
 */
#include "render_component.h"

#if defined(MIRELINE_RENDER_AUDIO_UNIT)
#include "component_instance.h"

ComponentOpen openComponentChannels(const std::string& component, int channels, double sampleRate, int32_t block,
                                    const std::vector<uint8_t>& state,
                                    std::vector<std::unique_ptr<BlockInstance>>* units, std::string* error) {
    auto loaded = AuComponent::open(component, error);
    if (!loaded) return ComponentOpen::notLoaded;
    for (int c = 0; c < channels; ++c) {
        auto unit = ComponentInstance::create(loaded, sampleRate, block, error);
        if (!unit) return ComponentOpen::setUpRefused;
        // An empty state is not offered to the unit, which then stays as it was created.
        if (!state.empty() && !unit->loadState(state)) {
            *error = "the component refused the state";
            return ComponentOpen::stateRefused;
        }
        // Handed over only once set up and given its state; when a later channel fails, the
        // earlier ones remain in *units.
        units->push_back(std::move(unit));
    }
    return ComponentOpen::opened;
}
#else
ComponentOpen openComponentChannels(const std::string&, int, double, int32_t, const std::vector<uint8_t>&,
                                    std::vector<std::unique_ptr<BlockInstance>>*, std::string* error) {
    *error = "this build has no Audio Unit host (the Linux build has one)";
    return ComponentOpen::noHost;
}
#endif
