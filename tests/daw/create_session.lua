-- First Ardour process: a new session with one mono track carrying the plug-in, the
-- given parameters set, saved. The test puts the track's input into the session after.
-- Arguments: result file, session folder, session name, the plug-in's format (VST3 or
-- LV2, as ARDOUR.PluginType names it), then label=value for each parameter to set (plain
-- values), or preset:LABEL for a preset to load, as Ardour's preset menu finds it.
local daw = dofile(debug.getinfo(1, "S").source:match("^@(.*/)") .. "session_common.lua")
local results_path, session_dir, session_name, format = arg[1], arg[2], arg[3], arg[4]
local PROCESS_CYCLES = 4

daw.open_results(results_path)
daw.start_engine()
assert(create_session(session_dir, session_name, daw.SAMPLE_RATE), "the session was not created")

local track = Session:new_audio_track(1, 2, nil, 1, daw.TRACK_NAME, -1, ARDOUR.TrackMode.Normal, true):front()
local proc = ARDOUR.LuaAPI.new_plugin(Session, daw.PLUGIN_NAME, daw.plugin_type(format), "")
assert(not proc:isnil(), "Ardour knows no " .. format .. " plug-in named " .. daw.PLUGIN_NAME)
assert(track:add_processor_by_index(proc, 0, nil, true) == 0, "the plug-in was not added to the track")
-- Monitoring the (silent) input keeps the track, and so the plug-in, processing while the
-- transport stands.
track:monitoring_control():set_value(ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)

local insert = daw.find_plugin(track)
daw.report("plugin.maker", insert:plugin(0):maker())
daw.report("plugin.inputs", insert:natural_input_streams():n_audio())
daw.report("plugin.outputs", insert:natural_output_streams():n_audio())
for i = 5, #arg do
  local preset_label = arg[i]:match("^preset:(.*)$")
  if preset_label then
    local preset = insert:plugin(0):preset_by_label(preset_label)
    assert(preset and preset.valid, "Ardour finds no preset " .. preset_label)
    assert(insert:plugin(0):load_preset(preset), "Ardour did not load the preset " .. preset_label)
    daw.report("preset.uri", preset.uri)
  else
    local label, value = arg[i]:match("^(.-)=(.*)$")
    assert(ARDOUR.LuaAPI.set_plugin_insert_param(insert, daw.control_number(insert, label), tonumber(value)),
           "Ardour refused " .. arg[i])
    daw.report_parameter(insert, label)
  end
end

-- Ardour hands a parameter change to the processor with the next block it processes, and
-- saves the processor's state as the processor has it.
assert(ARDOUR.LuaAPI.wait_for_process_callback(PROCESS_CYCLES, 10000), "the engine stopped processing")
assert(Session:save_state("", false, false, false, false, false) == 0, "the session was not saved")
daw.finish()
