-- What the two Ardour processes of the DAW test share: the engine, the track layout,
-- the plug-in and its parameters, the export, and the result file that the Python side
-- reads. The file ends in done=yes only when the script ran to its end.
local M = {}

M.SAMPLE_RATE = 48000
M.TRACK_NAME = "Phaser"
M.PLUGIN_NAME = "Corvantine phaser example"
M.EXPORT_PRESET = "6a1d0f5e-3c2b-4f7e-9a51-8d2e4c7b9f10"  -- float-wav.preset

local NO_GROUP = PBD.GroupControlDisposition.NoGroup
local results

function M.open_results(path)
  results = assert(io.open(path, "w"))
end

function M.report(key, value)
  results:write(key, "=", tostring(value), "\n")
  results:flush()
end

function M.finish()
  M.report("done", "yes")
  results:close()
end

-- White noise holds every frequency at once, so one export shows the whole response.
function M.start_engine()
  local backend = AudioEngine:set_backend("None (Dummy)", "", "")
  assert(not backend:isnil(), "no dummy backend")
  backend:set_device_name("Uniform White Noise")
  assert(AudioEngine:start(false) == 0, "the engine did not start")
end

function M.first_capture_port()
  local flags = ARDOUR.PortFlags.IsOutput | ARDOUR.PortFlags.IsPhysical
  local _, t = AudioEngine:get_backend_ports("", ARDOUR.DataType("audio"), flags, C.StringVector())
  for name in t[4]:iter() do return name end
  error("the backend has no capture port")
end

-- The live input runs through the plug-in on the track, panned hard left; the same
-- capture port feeds the master's right input directly. Every export then holds the
-- effect on the left and its own dry input on the right.
function M.route_wet_left_dry_right(track)
  local capture = M.first_capture_port()
  local track_in = track:input():audio(0)
  track_in:disconnect_all()
  assert(track_in:connect(capture) == 0, "track input not connected")
  track:monitoring_control():set_value(ARDOUR.MonitorChoice.MonitorInput, NO_GROUP)
  track:pan_azimuth_control():set_value(0, NO_GROUP)
  local master_right = Session:master_out():input():audio(1)
  assert(master_right:connect(capture) == 0, "master input not connected")
end

function M.find_plugin(track)
  local i = 0
  while true do
    local proc = track:nth_plugin(i)
    if proc:isnil() then error("no " .. M.PLUGIN_NAME .. " on track " .. track:name()) end
    if proc:to_insert():plugin(0):name() == M.PLUGIN_NAME then return proc:to_insert() end
    i = i + 1
  end
end

-- The control number that set/get_plugin_insert_param take for the parameter whose
-- title is label.
function M.control_number(insert, label)
  local plugin = insert:plugin(0)
  local n = 0
  while true do
    local id, refs = plugin:nth_parameter(n, false)
    if not refs[2] then error("the plug-in has no parameter " .. label) end
    if plugin:parameter_is_input(id) and plugin:parameter_label(id) == label then return n end
    n = n + 1
  end
end

function M.report_parameter(insert, label)
  local value = ARDOUR.LuaAPI.get_plugin_insert_param(insert, M.control_number(insert, label), false)
  M.report("param." .. label, string.format("%.9g", value))
end

function M.export_master(folder, seconds)
  local export = Session:simple_export()
  export:set_folder(folder)
  export:set_range(0, M.SAMPLE_RATE * seconds)
  assert(export:set_preset(M.EXPORT_PRESET), "export preset not found")
  assert(export:check_outputs(), "the master bus has no outputs to export")
  assert(export:run_export(), "the export failed")
end

return M
