-- Tests of zarvo.lua, run under Lua 5.1 against the fake game of
-- testing/fake_et.lua:   lua5.1 zarvo_lua_test.lua
-- Prints each failing test and exits with status 1 when any fails.

local here = string.match(arg[0], "^(.*)/[^/]*$") or "."
dofile(here .. "/testing/fake_et.lua")
local MODULE = here .. "/zarvo.lua"

local GOD = "0123456789ABCDEF0123456789ABCDEF"
local OTHER = "FEDCBA9876543210FEDCBA9876543210"
local SKILL_CVARS = {
  skill_battleSense = "20 50 90 140", skill_engineer = "20 50 90 140",
  skill_medic = "20 50 90 140", skill_fieldops = "20 50 90 140",
  skill_lightWeapons = "20 50 90 140", skill_soldier = "20 50 -1 90 140 200",
  skill_covertops = "",
}
-- The top level of each skill, in the game's order, with SKILL_CVARS.
local TOPS = {4, 4, 4, 4, 4, 5, 4}

local tests = {}
local function test(name, fn) tests[#tests + 1] = {name = name, fn = fn} end

local function fail(message, level) error(message, (level or 1) + 1) end
local function eq(got, want, what)
  if got ~= want then
    fail(string.format("%s: got %s, want %s", what or "value", tostring(got), tostring(want)), 2)
  end
end

-- A game with the skill cvars and a god's GUID listed.
local function godGame(cvars)
  local all = {zarvo_gods = GOD}
  for k, v in pairs(SKILL_CVARS) do all[k] = v end
  for k, v in pairs(cvars or {}) do all[k] = v end
  return FakeGame.new{cvars = all}
end

-- Loads the module as at a map load and runs its first frame at `time`.
local function mapLoad(game, time)
  local module = game:load(MODULE)
  module.et_InitGame(time, 0, 0)
  module.et_RunFrame(time)
  return module
end

local function skills(game, slot)
  local out = {}
  for skill = 0, 6 do out[#out + 1] = game:field(slot, "sess.skill", skill) end
  return table.concat(out, " ")
end

test("registers and tells which map it runs on, once", function()
  local game = godGame()
  local module = mapLoad(game, 1000)
  eq(game.modnames[1], "zarvo god mode", "name registered")
  eq(game.cvars.zarvo_god_loaded, "1001", "zarvo_god_loaded")
  module.et_RunFrame(1200)
  eq(game:setsOf("zarvo_god_loaded"), 1, "sets of zarvo_god_loaded")
  game.cvars.sv_serverid = "1002"
  module.et_RunFrame(1400)
  eq(game.cvars.zarvo_god_loaded, "1002", "zarvo_god_loaded after a new server id")
end)

test("a playing god gets powerups, ammunition and top skills, XP untouched", function()
  local game = godGame()
  game:join(2, {guid = string.lower(GOD), team = 2, weapon = 8, clip = 30, ammo = 90,
                skillpoints = {25, 0, 0, 0, 0, 0, 0}})
  local module = mapLoad(game, 1000)
  eq(game:field(2, "ps.powerups", 1), 3601000, "invulnerability")
  eq(game:field(2, "ps.powerups", 11), 3601000, "adrenaline")
  eq(game:field(2, "ps.powerups", 4), 1000000, "no fatigue")
  eq(skills(game, 2), table.concat(TOPS, " "), "skill levels")
  eq(#game.refreshed, 1, "user info refreshed")
  eq(#game.xp_sets, 0, "XP sets")
  eq(game:field(2, "sess.skillpoints", 0), 25, "XP of battle sense")
  eq(game.cvars.zarvo_godded, GOD, "zarvo_godded")

  -- Ammunition spent is put back up; more ammunition is the new fullest.
  game:setField(2, "ps.ammoclip", 8, 3)
  game:setField(2, "ps.ammo", 8, 120)
  game:clearRecord()
  module.et_RunFrame(1100)  -- under 200 ms: no look
  eq(game:field(2, "ps.ammoclip", 8), 3, "clip before the next look")
  module.et_RunFrame(1200)
  eq(game:field(2, "ps.ammoclip", 8), 30, "clip put back")
  eq(game:field(2, "ps.ammo", 8), 120, "reserve kept higher")
  game:setField(2, "ps.ammo", 8, 100)
  module.et_RunFrame(1400)
  eq(game:field(2, "ps.ammo", 8), 120, "reserve put back to the new fullest")

  -- The timed powerups are renewed only once less than half an hour is left;
  -- skills at the top are not written again.
  eq(#game:writesOf(2, "ps.powerups"), 0, "powerup writes within the half hour")
  eq(#game:writesOf(2, "sess.skill"), 0, "skill writes once at the top")
  eq(#game.refreshed, 0, "user info refreshes once at the top")
  module.et_RunFrame(1800999)
  eq(game:field(2, "ps.powerups", 1), 3601000, "invulnerability a half hour before its end")
  module.et_RunFrame(1801201)
  eq(game:field(2, "ps.powerups", 1), 1801201 + 3600000, "invulnerability renewed")
  eq(game:field(2, "ps.powerups", 11), 1801201 + 3600000, "adrenaline renewed")
end)

test("spectators, dead, wounded and connecting gods are never written", function()
  local cases = {
    {what = "spectator", who = {team = 3}, skills = true},
    {what = "dead", who = {team = 1, health = 0}, skills = true},
    {what = "wounded", who = {team = 2, health = -20}, skills = true},
    {what = "connecting", who = {team = 1, connected = 1}, skills = false},
  }
  for _, c in ipairs(cases) do
    local game = godGame()
    c.who.guid = GOD
    game:join(0, c.who)
    local module = mapLoad(game, 1000)
    game:setField(0, "ps.ammoclip", 8, 1)
    module.et_RunFrame(1200)
    eq(#game:writesOf(0, "ps."), 0, c.what .. ": writes of ps fields")
    eq(#game:writesOf(0, "sess.skill") > 0, c.skills, c.what .. ": skills written")
  end
end)

test("a god announced once, again only after leaving", function()
  local game = godGame()
  game:join(1, {guid = GOD, name = "^1Big \"Bad\" ^2Wolf"})
  local module = mapLoad(game, 1000)
  eq(#game.server_commands, 1, "chat lines")
  eq(game.server_commands[1][1], -1, "chat to every player")
  eq(game.server_commands[1][2], "chat \"^3God ^7^1Big Bad ^2Wolf^3 is in game!\"", "chat line")
  eq(game.prints[1], "zarvo: god ^1Big Bad ^2Wolf is in game\n", "console line")
  eq(game.cvars.zarvo_god_here, GOD, "zarvo_god_here")
  module.et_RunFrame(1200)
  eq(#game.server_commands, 1, "chat lines after the second look")

  -- A new map: the module's memory starts empty, the cvars remain.
  game:clearRecord()
  module = mapLoad(game, 50)
  eq(#game.server_commands, 0, "chat lines after a map change")

  -- Leavers are forgotten only 5 s after the map's first frame.
  game:leave(1)
  module.et_RunFrame(4000)
  eq(game.cvars.zarvo_god_here, GOD, "zarvo_god_here before 5 s")
  module.et_RunFrame(5050)
  eq(game.cvars.zarvo_god_here, "", "zarvo_god_here after 5 s")
  game:join(4, {guid = GOD, name = "Wolf"})
  module.et_RunFrame(5250)
  eq(#game.server_commands, 1, "chat lines when the god comes back")
end)

test("a player no longer a god loses powerups and the levels XP does not earn", function()
  local game = godGame()
  game:join(3, {guid = GOD, team = 1, skillpoints = {25, 0, 0, 0, 0, 100, 0}})
  game:join(5, {guid = OTHER, team = 3})
  local module = mapLoad(game, 1000)
  game.cvars.zarvo_gods = ""
  game:clearRecord()
  module.et_RunFrame(1200)
  eq(game:field(3, "ps.powerups", 1), 0, "invulnerability")
  eq(game:field(3, "ps.powerups", 4), 0, "no fatigue")
  eq(game:field(3, "ps.powerups", 11), 0, "adrenaline")
  eq(skills(game, 3), "1 0 0 0 0 3 0", "skill levels the XP earns")
  eq(#game.xp_sets, 7, "XP set skill by skill")
  eq(game.xp_sets[6][2], 100, "XP of the soldier skill set to its value")
  eq(game.cvars.zarvo_godded, "", "zarvo_godded")
  eq(#game:writesOf(5, ""), 0, "writes of a player who never was a god")
  module.et_RunFrame(1400)
  eq(#game.xp_sets, 7, "XP sets after the next look")
end)

test("a former god who is dead keeps its state but loses the levels", function()
  local game = godGame({zarvo_gods = "", zarvo_godded = GOD})
  game:join(3, {guid = GOD, team = 1, health = 0})
  game:setField(3, "sess.skill", 0, 4)
  mapLoad(game, 1000)
  eq(#game:writesOf(3, "ps."), 0, "writes of ps fields")
  eq(game:field(3, "sess.skill", 0), 0, "battle sense level")
  eq(game.cvars.zarvo_godded, "", "zarvo_godded")
end)

test("the lists are written back sorted and only when they change", function()
  local game = godGame({zarvo_gods = OTHER .. " " .. GOD, zarvo_godded = OTHER .. "  " .. GOD,
                        zarvo_god_here = OTHER .. " " .. GOD})
  game:join(0, {guid = GOD})
  game:join(1, {guid = OTHER})
  local module = mapLoad(game, 1000)
  module.et_RunFrame(1200)
  module.et_RunFrame(7000)
  eq(game:setsOf("zarvo_godded"), 0, "sets of zarvo_godded")
  eq(game:setsOf("zarvo_god_here"), 0, "sets of zarvo_god_here")
  game:leave(0)
  module.et_RunFrame(7200)
  eq(game:setsOf("zarvo_god_here"), 1, "sets of zarvo_god_here after one left")
  eq(game.cvars.zarvo_god_here, OTHER, "zarvo_god_here")
  game:join(2, {guid = GOD})
  module.et_RunFrame(7400)
  eq(game.cvars.zarvo_god_here, GOD .. " " .. OTHER, "zarvo_god_here sorted")
end)

-- A game with a playing god in slot 2 who spawned at (100, 200, 30).
local function stuckGod()
  local game = godGame()
  game:join(2, {guid = GOD, team = 1, origin = {100, 200, 30}})
  local module = mapLoad(game, 1000)
  module.et_ClientSpawn(2, 0)
  game:setField(2, "ps.origin", nil, {900, 900, 900})
  return game, module
end

test("zarvo_unstuck puts a god back at the spawn", function()
  local game, module = stuckGod()
  game:join(5, {guid = OTHER, team = 2, origin = {100 + 49, 200, 30}})  -- just off the spot
  game:join(6, {guid = OTHER, team = 3, origin = {100, 200, 30}})       -- a spectator on it
  eq(game:console(module, {"zarvo_unstuck", "2"}), 1, "handled")
  eq(game.prints[#game.prints], "zarvo: unstuck\n", "answer")
  local at = game:field(2, "ps.origin")
  eq(at[1] .. " " .. at[2] .. " " .. at[3], "100 200 30", "position")
  eq(game:console(module, {"status"}), 0, "another command is left to the game")
end)

test("zarvo_unstuck refuses in order", function()
  local cases = {
    {"slot out of range", {"zarvo_unstuck", "8"}, "no such player in the game"},
    {"slot not a number", {"zarvo_unstuck", "2;quit"}, "no such player in the game"},
    {"negative slot", {"zarvo_unstuck", "-1"}, "no such player in the game"},
    {"no slot", {"zarvo_unstuck"}, "no such player in the game"},
    {"empty slot", {"zarvo_unstuck", "3"}, "no such player in the game",
     function(game) game:join(3, {guid = GOD}); game:leave(3) end},
    {"connecting", {"zarvo_unstuck", "3"}, "no such player in the game",
     function(game) game:join(3, {guid = GOD, connected = 1}) end},
    {"not a god, and a spectator", {"zarvo_unstuck", "4"}, "not a god",
     function(game) game:join(4, {guid = OTHER, team = 3}) end},
    {"a spectator god", {"zarvo_unstuck", "2"}, "not playing: in a team and alive",
     function(game) game:setField(2, "sess.sessionTeam", nil, 3) end},
    {"a dead god", {"zarvo_unstuck", "2"}, "not playing: in a team and alive",
     function(game) game:setField(2, "health", nil, 0) end},
    {"no spawn seen", {"zarvo_unstuck", "7"}, "no spawn seen on this map yet",
     function(game) game:join(7, {guid = GOD, team = 2}) end},
    {"someone on the spawn", {"zarvo_unstuck", "2"}, "someone stands on the spawn: try again",
     function(game) game:join(5, {guid = OTHER, team = 2, origin = {148, 152, -18}}) end},
  }
  for _, c in ipairs(cases) do
    local game, module = stuckGod()
    if c[4] then c[4](game) end
    game:clearRecord()
    eq(game:console(module, c[2]), 1, c[1] .. ": handled")
    eq(game.prints[1], "zarvo_unstuck: " .. c[3] .. "\n", c[1])
    eq(#game:writesOf(2, "ps.origin"), 0, c[1] .. ": origin writes")
  end
end)

test("spawns seen: revives and spectators are not, a disconnection forgets", function()
  local cases = {
    {"revive", function(game, module) module.et_ClientSpawn(7, 1) end},
    {"spectator", function(game, module)
      game:setField(7, "sess.sessionTeam", nil, 3)
      module.et_ClientSpawn(7, 0)
      game:setField(7, "sess.sessionTeam", nil, 2)
    end},
    {"disconnected", function(game, module)
      module.et_ClientSpawn(7, 0)
      module.et_ClientDisconnect(7)
    end},
  }
  for _, c in ipairs(cases) do
    local game = godGame()
    game:join(7, {guid = GOD, team = 2})
    local module = mapLoad(game, 1000)
    c[2](game, module)
    game:console(module, {"zarvo_unstuck", "7"})
    eq(game.prints[#game.prints], "zarvo_unstuck: no spawn seen on this map yet\n", c[1])
  end
end)

test("a god's own unstuck; anyone else's is left to the game", function()
  local game, module = stuckGod()
  game:join(4, {guid = OTHER, team = 1})
  eq(game:clientCommand(module, 4, {"unstuck"}), 0, "a player's unstuck")
  eq(#game.server_commands, 1, "lines sent (the god's announcement only)")
  eq(game:clientCommand(module, 2, {"kill"}), 0, "a god's other command")
  eq(game:clientCommand(module, 2, {"UNSTUCK"}), 1, "a god's unstuck")
  eq(game:field(2, "ps.origin")[1], 100, "god's position")
  game:setField(2, "health", nil, 0)
  eq(game:clientCommand(module, 2, {"unstuck"}), 1, "a dead god's unstuck")
  local last = game.server_commands[#game.server_commands]
  eq(last[1], 2, "refusal sent to the god")
  eq(last[2], "print \"unstuck: not playing: in a team and alive\n\"", "refusal")
end)

test("what players type stays in quoted text on one line", function()
  local game = godGame()
  local name = "x\";quit;\nzarvo: unstuck\r\\\"set rconpassword \"" .. string.char(7)
  game:join(0, {guid = GOD, name = name})
  mapLoad(game, 1000)
  local chat = game.server_commands[1][2]
  local _, quotes = string.gsub(chat, "\"", "")
  eq(quotes, 2, "double quotes in the chat line")
  eq(string.find(chat, "%c"), nil, "control characters in the chat line")
  local line = game.prints[1]
  eq(string.find(string.sub(line, 1, -2), "%c"), nil, "control characters in the console line")
  eq(string.sub(line, -1), "\n", "the console line's end")
end)

local failed = 0
for _, t in ipairs(tests) do
  local ok, err = pcall(t.fn)
  if ok then
    print("ok    " .. t.name)
  else
    failed = failed + 1
    print("FAIL  " .. t.name .. "\n      " .. tostring(err))
  end
end
print(string.format("%d tests, %d failed", #tests, failed))
if failed > 0 then os.exit(1) end
