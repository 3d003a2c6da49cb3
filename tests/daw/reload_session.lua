-- Second Ardour process: the saved session loaded again, the named parameters read back
-- through Ardour, the track's region bounced through the plug-in. The session is neither
-- saved nor closed: closing a loaded session hangs this Ardour.
-- Arguments: result file, session folder, session name, seconds to bounce, then the
-- labels of the parameters to read back.
local daw = dofile(debug.getinfo(1, "S").source:match("^@(.*/)") .. "session_common.lua")
local results_path, session_dir, session_name = arg[1], arg[2], arg[3]
local seconds = tonumber(arg[4])

daw.open_results(results_path)
daw.start_engine()
assert(load_session(session_dir, session_name), "the session was not loaded")

local route = Session:route_by_name(daw.TRACK_NAME)
assert(not route:isnil(), "the session has no track " .. daw.TRACK_NAME)
local insert = daw.find_plugin(route)
for i = 5, #arg do daw.report_parameter(insert, arg[i]) end

daw.bounce_through(route:to_track(), insert, seconds)
daw.finish()
