-- An Ardour process that only reports the plug-ins of one format that Ardour found when
-- it started: LV2 has no scanner of its own, lilv reads every bundle of LV2_PATH then.
-- Arguments: result file, the format (as ARDOUR.PluginType names it). Each plug-in gives
-- plugin.N.name, .vendor, .category, .uid, .n_inputs and .n_outputs (audio ports).
local daw = dofile(debug.getinfo(1, "S").source:match("^@(.*/)") .. "session_common.lua")
local results_path, format = arg[1], arg[2]

daw.open_results(results_path)
-- Ardour's plug-in manager answers only once its engine runs.
daw.start_engine()
local plugin_type = daw.plugin_type(format)
local n = 0
for info in ARDOUR.LuaAPI.list_plugins():iter() do
  if info.type == plugin_type then
    n = n + 1
    local key = "plugin." .. n .. "."
    daw.report(key .. "name", info.name)
    daw.report(key .. "vendor", info.creator)
    daw.report(key .. "category", info.category)
    daw.report(key .. "uid", info.unique_id)
    daw.report(key .. "n_inputs", info.n_inputs:n_audio())
    daw.report(key .. "n_outputs", info.n_outputs:n_audio())
  end
end
daw.report("plugins", n)
daw.finish()
