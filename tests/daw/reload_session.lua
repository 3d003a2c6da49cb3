-- Second Ardour process: the saved session loaded again, the named parameters read back
-- through Ardour, one more export. The session is neither saved nor closed: closing a
-- loaded session hangs this Ardour.
-- Arguments: result file, session folder, session name, export folder, seconds to
-- export, then the labels of the parameters to read back.
local daw = dofile(debug.getinfo(1, "S").source:match("^@(.*/)") .. "session_common.lua")
local results_path, session_dir, session_name, export_dir = arg[1], arg[2], arg[3], arg[4]
local seconds = tonumber(arg[5])

daw.open_results(results_path)
daw.start_engine()
assert(load_session(session_dir, session_name), "the session was not loaded")

local track = Session:route_by_name(daw.TRACK_NAME)
assert(not track:isnil(), "the session has no track " .. daw.TRACK_NAME)
local insert = daw.find_plugin(track)
for i = 6, #arg do daw.report_parameter(insert, arg[i]) end

daw.export_master(export_dir, seconds)
daw.finish()
