-- A fake of No Quarter's Lua interface (the `et` table) for the tests of
-- zarvo.lua: slots with their user info and entity fields, cvars and game
-- time, and a record of everything the module writes, prints and sends.
--
--   local game = FakeGame.new{cvars = {sv_maxclients = "8"}}
--   game:join(3, {guid = "ABC...", name = "^1Bob", team = 1})
--   local module = game:load("src/control/zarvo.lua")
--   module.et_RunFrame(1000)
--   assert(game:field(3, "ps.powerups", 1) == 3601000)
--
-- Only the functions and entity fields the module may use exist: any other
-- one raises an error, so that a module reaching for the console
-- (trap_SendConsoleCommand) or for Lua's loaders fails its tests.

FakeGame = {}
FakeGame.__index = FakeGame

local SKILLS = {
  "skill_battleSense", "skill_engineer", "skill_medic", "skill_fieldops",
  "skill_lightWeapons", "skill_soldier", "skill_covertops",
}

-- Plain fields, and array fields read and written with an index.
local PLAIN = {
  ["pers.connected"] = true, ["pers.netname"] = true, ["sess.sessionTeam"] = true,
  ["health"] = true, ["s.weapon"] = true, ["ps.origin"] = true,
}
local ARRAYS = {
  ["sess.skill"] = true, ["sess.skillpoints"] = true, ["ps.powerups"] = true,
  ["ps.ammoclip"] = true, ["ps.ammo"] = true,
}

-- Lua's own functions that would run text as code.
local LOADERS = {load = true, loadstring = true, dofile = true, loadfile = true, require = true}

local function copy(t)
  local out = {}
  for k, v in pairs(t) do out[k] = v end
  return out
end

-- The skill level `xp` earns with the thresholds of `text`.
local function earned(text, xp)
  local level = 0
  for word in string.gmatch(text, "%S+") do
    local threshold = tonumber(word)
    if threshold ~= nil and threshold >= 0 and xp >= threshold then level = level + 1 end
  end
  return level
end

-- A game with `options.cvars` (sv_maxclients 8 and sv_serverid 1001 unless
-- given) and no players.
function FakeGame.new(options)
  local game = setmetatable({}, FakeGame)
  game.cvars = {sv_maxclients = "8", sv_serverid = "1001"}
  for k, v in pairs((options or {}).cvars or {}) do game.cvars[k] = v end
  game.slots = {}
  game.cvar_sets = {}     -- {name, value} in order
  game.writes = {}        -- {slot, field, index, value} in order
  game.server_commands = {}  -- {slot, text} in order
  game.prints = {}        -- G_Print texts in order
  game.refreshed = {}     -- slots of ClientUserinfoChanged calls in order
  game.xp_sets = {}       -- {slot, xp, skill, add} in order
  game.modnames = {}
  game.argv = {}
  game.et = game:interface()
  return game
end

-- A player joins `slot`: who = {guid, name, team (1, 2 or 3), health,
-- weapon, clip, ammo, origin = {x, y, z}, connected (2 unless given),
-- skillpoints = {...}}.
function FakeGame:join(slot, who)
  local entity = {
    ["pers.connected"] = who.connected or 2,
    ["pers.netname"] = who.name or "Player",
    ["sess.sessionTeam"] = who.team or 1,
    ["health"] = who.health or 100,
    ["s.weapon"] = who.weapon or 8,
    ["ps.origin"] = copy(who.origin or {0, 0, 0}),
    ["sess.skill"] = {},
    ["sess.skillpoints"] = {},
    ["ps.powerups"] = {},
    ["ps.ammoclip"] = {},
    ["ps.ammo"] = {},
  }
  local weapon = entity["s.weapon"]
  entity["ps.ammoclip"][weapon] = who.clip or 30
  entity["ps.ammo"][weapon] = who.ammo or 90
  for skill = 0, #SKILLS - 1 do
    local xp = (who.skillpoints or {})[skill + 1] or 0
    entity["sess.skillpoints"][skill] = xp
    entity["sess.skill"][skill] = earned(self.cvars[SKILLS[skill + 1]] or "", xp)
  end
  self.slots[slot] = {entity = entity, guid = who.guid or "", name = who.name or "Player"}
end

-- The player in `slot` leaves: the slot is disconnected.
function FakeGame:leave(slot)
  self.slots[slot] = nil
end

-- A field of the player in `slot`, as the game holds it; the test's own
-- reads and changes are not recorded as the module's writes.
function FakeGame:field(slot, name, index)
  local value = self.slots[slot].entity[name]
  if index ~= nil then return value[index] end
  return value
end

function FakeGame:setField(slot, name, index, value)
  if index ~= nil then
    self.slots[slot].entity[name][index] = value
  else
    self.slots[slot].entity[name] = value
  end
end

-- The module's writes of `slot`'s fields whose name begins with `prefix`.
function FakeGame:writesOf(slot, prefix)
  local out = {}
  for _, w in ipairs(self.writes) do
    if w[1] == slot and string.sub(w[2], 1, #prefix) == prefix then out[#out + 1] = w end
  end
  return out
end

-- How many times the module set the cvar `name`.
function FakeGame:setsOf(name)
  local n = 0
  for _, s in ipairs(self.cvar_sets) do
    if s[1] == name then n = n + 1 end
  end
  return n
end

-- Forgets what the module wrote, printed and sent so far.
function FakeGame:clearRecord()
  self.cvar_sets, self.writes, self.server_commands = {}, {}, {}
  self.prints, self.refreshed, self.xp_sets = {}, {}, {}
end

-- Loads the module at `path` as the game does at a map load: a fresh
-- instance whose globals (the callbacks) are in the table returned.
function FakeGame:load(path)
  local chunk = assert(loadfile(path))
  local env = setmetatable({et = self.et}, {
    __index = function(_, key)
      if LOADERS[key] then error("the module uses Lua's " .. key, 2) end
      return _G[key]
    end,
  })
  setfenv(chunk, env)
  chunk()
  return env
end

-- Runs the module's console command handler with the words `args`.
function FakeGame:console(module, args)
  self.argv = args
  return module.et_ConsoleCommand(args[1])
end

-- Runs the module's client command handler for `slot` with the words `args`.
function FakeGame:clientCommand(module, slot, args)
  self.argv = args
  return module.et_ClientCommand(slot, args[1])
end

local function entityOf(game, slot, field)
  if not PLAIN[field] and not ARRAYS[field] then
    error("no entity field " .. tostring(field) .. " in the interface", 3)
  end
  local player = game.slots[slot]
  if player == nil then
    if field == "pers.connected" then return nil end
    error("field " .. field .. " of the empty slot " .. tostring(slot), 3)
  end
  return player.entity
end

-- The `et` table the module sees.
function FakeGame:interface()
  local game = self
  local et = {}
  function et.RegisterModname(name) game.modnames[#game.modnames + 1] = name end
  function et.trap_Cvar_Get(name) return game.cvars[name] or "" end
  function et.trap_Cvar_Set(name, value)
    assert(type(value) == "string", "cvar values are texts")
    game.cvar_sets[#game.cvar_sets + 1] = {name, value}
    game.cvars[name] = value
  end
  function et.gentity_get(slot, field, index)
    local entity = entityOf(game, slot, field)
    if entity == nil then return 0 end
    if ARRAYS[field] then
      assert(type(index) == "number", field .. " needs an index")
      return entity[field][index] or 0
    end
    local value = entity[field]
    if field == "ps.origin" then return copy(value) end
    return value
  end
  function et.gentity_set(slot, field, a, b)
    local entity = entityOf(game, slot, field)
    assert(entity ~= nil, "write to a disconnected slot")
    if ARRAYS[field] then
      assert(type(a) == "number" and type(b) == "number", field .. " takes an index and a number")
      entity[field][a] = b
      game.writes[#game.writes + 1] = {slot, field, a, b}
    else
      entity[field] = a
      game.writes[#game.writes + 1] = {slot, field, nil, a}
    end
  end
  function et.trap_GetUserinfo(slot)
    local player = game.slots[slot]
    if player == nil then return "" end
    return "\\cl_guid\\" .. player.guid .. "\\name\\" .. player.name .. "\\rate\\25000"
  end
  function et.Info_ValueForKey(info, key)
    local at = 1
    while true do
      local k, v, next_at = string.match(info, "^\\([^\\]*)\\([^\\]*)()", at)
      if k == nil then return "" end
      if string.lower(k) == string.lower(key) then return v end
      at = next_at
    end
  end
  function et.ClientUserinfoChanged(slot) game.refreshed[#game.refreshed + 1] = slot end
  function et.G_XP_Set(slot, xp, skill, add)
    game.xp_sets[#game.xp_sets + 1] = {slot, xp, skill, add}
    local entity = game.slots[slot].entity
    entity["sess.skillpoints"][skill] = xp
    entity["sess.skill"][skill] = earned(game.cvars[SKILLS[skill + 1]] or "", xp)
  end
  function et.trap_SendServerCommand(slot, text)
    game.server_commands[#game.server_commands + 1] = {slot, text}
  end
  function et.G_Print(text) game.prints[#game.prints + 1] = text end
  function et.trap_Argv(i) return game.argv[i + 1] or "" end
  return setmetatable(et, {
    __index = function(_, key) error("no et." .. tostring(key) .. " in the interface", 2) end,
  })
end
