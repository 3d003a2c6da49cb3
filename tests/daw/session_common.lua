-- What the two Ardour processes of the DAW test share: the engine, the track layout,
-- the plug-in and its parameters, the bounce through it, and the result file that the
-- Python side reads. The file ends in done=yes only when the script ran to its end.
local M = {}

M.SAMPLE_RATE = 48000
M.TRACK_NAME = "Phaser"
M.PLUGIN_NAME = "Corvantine phaser example"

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

-- Nothing reaches the session from the engine: the dummy backend's inputs are silent,
-- and the track plays the region the test put into the session.
function M.start_engine()
  local backend = AudioEngine:set_backend("None (Dummy)", "", "")
  assert(not backend:isnil(), "no dummy backend")
  assert(AudioEngine:start(false) == 0, "the engine did not start")
end

function M.plugin_type(format)
  local plugin_type = ARDOUR.PluginType[format]
  assert(plugin_type ~= nil, "Ardour has no plug-in format " .. tostring(format))
  return plugin_type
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

-- Ardour's bounce with processing: the track's playlist from the start, through its
-- processors up to and including insert, rendered in this thread while the engine's
-- process callback waits, into a new file of the session. (Ardour 7.3's export, which runs
-- its graph on the engine's process thread, corrupts its own heap now and then.)
function M.bounce_through(track, insert, seconds)
  assert(track:bounceable(insert, true), "Ardour cannot bounce the track through " .. M.PLUGIN_NAME)
  local region = track:bounce_range(0, M.SAMPLE_RATE * seconds, ARDOUR.InterThreadInfo(), insert, true,
                                    "bounce", false)
  assert(not region:isnil(), "the bounce made no region")
  local audio = region:to_audioregion()
  assert(audio:n_channels() == 1, "the bounce has " .. audio:n_channels() .. " channels, not one")
  M.report("bounce", audio:source(0):to_filesource():path())
end

return M
